# The truth for the JPEG 2000 fixtures is OpenJPEG's decode, computed live.
target_link_libraries(${target} PRIVATE PkgConfig::OPENJPEG)
