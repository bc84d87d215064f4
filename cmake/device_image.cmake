# vornish_device_image(<name> LINKER_SCRIPT <script> [SOURCES ...] [LIBS ...])
#
# Links a RAM image for the device build: <name>.elf, <name>.bin (everything the image loads, from
# the vector table to the end of the initialised data) and <name>.map, then prints its size by
# section and by library against the text + data budget and checks that no host-only code got
# in (cmake/image_report.py). The board's linker script includes cmake/ram_image_sections.ld.
set(VORNISH_IMAGE_BUDGET 262144 CACHE STRING "Text + data budget of a device image, in bytes")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(VORNISH_NM arm-none-eabi-nm REQUIRED)

function(vornish_device_image name)
    cmake_parse_arguments(IMG "" "LINKER_SCRIPT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${IMG_SOURCES})
    set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE CXX)
    target_link_libraries(${name} PRIVATE ${IMG_LIBS})
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
    target_link_options(${name} PRIVATE
        -T${IMG_LINKER_SCRIPT} -L${CMAKE_SOURCE_DIR}/cmake
        -Wl,--gc-sections -Wl,-Map=${dir}/${name}.map -Wl,--no-warn-rwx-segments)
    # The runtime replaces these C library entry points (the heap, abort, assert). The C library
    # calls them from its own objects too, which the linker reads last: pulling the runtime's
    # definitions in first keeps the library's own from being linked beside them.
    foreach(sym malloc free calloc realloc _malloc_r _free_r _calloc_r _realloc_r abort __assert_func)
        target_link_options(${name} PRIVATE -Wl,--undefined=${sym})
    endforeach()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
        ${IMG_LINKER_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/ram_image_sections.ld)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${dir}/${name}.bin
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/image_report.py
            $<TARGET_FILE:${name}> ${dir}/${name}.map ${VORNISH_NM} ${VORNISH_IMAGE_BUDGET}
        BYPRODUCTS ${dir}/${name}.bin ${dir}/${name}.map
        VERBATIM)
endfunction()
