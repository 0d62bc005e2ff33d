# zlib makes the raw deflate streams the decoder is checked against.
target_link_libraries(${target} PRIVATE z)
