# Helpers shared by every CMakeLists.txt of the tree.
#
# Firmware libraries are called fw_<name>. In the sim build their heap calls (malloc, free, ...)
# and their main are renamed after compilation so that they reach the firmware's own memory
# manager and start-up code instead of the host's, and their static data is gathered into one
# block that each simulated boot resets (cmake/sim_fw_ram.ld). Their code is also compiled with
# a counting call at the head of every basic block, so that the simulated CPU charges cycles for
# plain computation (sim/cpu/work_count.h); files named *_sim.cpp are the simulation's stand-ins
# for hardware and start-up code and are not counted.

set(VORNISH_SIM_SYMS ${CMAKE_SOURCE_DIR}/cmake/sim_fw_syms.txt)
set(VORNISH_SIM_LD ${CMAKE_SOURCE_DIR}/cmake/sim_fw_ram.ld)
set_property(GLOBAL PROPERTY VORNISH_FIRMWARE_LIBS "")

function(vornish_firmware_library name)
    cmake_parse_arguments(FW "" "" "SOURCES;INCLUDES;DEPS;PRIVATE_DEPS" ${ARGN})
    if(NOT FW_SOURCES)
        message(WARNING "firmware library ${name} has no sources yet")
        return()
    endif()
    add_library(fw_${name} STATIC ${FW_SOURCES})
    target_include_directories(fw_${name} PUBLIC ${FW_INCLUDES})
    target_link_libraries(fw_${name} PUBLIC ${FW_DEPS} PRIVATE ${FW_PRIVATE_DEPS} vornish_fw_options)
    # The layers call each other (the log from board support, board support from the runtime),
    # so the linker is given each library several times.
    set_property(TARGET fw_${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
    if(VORNISH_BUILD STREQUAL "sim")
        set(counted ${FW_SOURCES})
        list(FILTER counted EXCLUDE REGEX "_sim\\.cpp$")
        set_property(SOURCE ${counted} APPEND PROPERTY COMPILE_OPTIONS -fsanitize-coverage=trace-pc)
        target_link_libraries(fw_${name} PRIVATE sim_work_count)
        add_custom_command(TARGET fw_${name} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${VORNISH_SIM_SYMS} $<TARGET_FILE:fw_${name}>
            VERBATIM)
    endif()
    set_property(GLOBAL APPEND PROPERTY VORNISH_FIRMWARE_LIBS fw_${name})
endfunction()

# vornish_firmware_sources(<var> [RECURSE] <dir>): the .cpp files of <dir> that belong to this
# build. A file named *_device.cpp builds only for the chip, *_sim.cpp only for the simulation.
function(vornish_firmware_sources var)
    cmake_parse_arguments(S "RECURSE" "" "" ${ARGN})
    if(S_RECURSE)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${S_UNPARSED_ARGUMENTS}/*.cpp)
    else()
        file(GLOB found CONFIGURE_DEPENDS ${S_UNPARSED_ARGUMENTS}/*.cpp)
    endif()
    if(VORNISH_BUILD STREQUAL "sim")
        list(FILTER found EXCLUDE REGEX "_device\\.cpp$")
    else()
        list(FILTER found EXCLUDE REGEX "_sim\\.cpp$")
    endif()
    set(${var} ${found} PARENT_SCOPE)
endfunction()

# A host program or test that runs firmware on the simulated board.
function(vornish_sim_link target)
    target_link_options(${target} PRIVATE -Wl,-T,${VORNISH_SIM_LD})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VORNISH_SIM_LD})
endfunction()

# vornish_test(<name> LABEL <unit|board|oracle|fuzz> SOURCES ... LIBS ... [PROPERTIES ...])
# Each test case runs in a process of its own (gtest discovery), labelled by kind; PROPERTIES are
# further CTest properties of every case (a fixture, say).
function(vornish_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    vornish_sim_link(${name})
    gtest_discover_tests(${name}
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES}
        DISCOVERY_TIMEOUT 60)
endfunction()
