# OpenJPEG decodes the HTJ2K frames of the DICOM-wrapped fixtures: the truth they are compared with.
target_link_libraries(${target} PRIVATE PkgConfig::OPENJPEG)
