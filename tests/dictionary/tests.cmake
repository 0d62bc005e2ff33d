# The UID name tests look values up the way the listings do, after TrimValue.
target_link_libraries(${target} PRIVATE q_dicom)
