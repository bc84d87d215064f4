# Builds the device images the simulation's tests look at (the updater, the emulator's kernel
# scenario) in the device build tree, configuring that tree first when needed.
# Usage: cmake -DSOURCE_DIR=<tree> -DBUILD_DIR=<device build tree> -P build_device_images.cmake
if(NOT EXISTS ${BUILD_DIR}/CMakeCache.txt)
    execute_process(COMMAND ${CMAKE_COMMAND} --preset target
        WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "configuring the device build failed")
    endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target vornish_updater kernel_scenario_an505 -j2
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the device images failed")
endif()
