# CharLS decodes the committed streams at test time: its samples are the expected output.
target_link_libraries(${target} PRIVATE charls)
