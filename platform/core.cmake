# Error texts, environment, files, loopback sockets and standard streams.
target_sources(platform PRIVATE error_common.cpp ${impl}/error.cpp ${impl}/env.cpp ${impl}/fs.cpp
                                ${impl}/net.cpp ${impl}/console.cpp)
if(WIN32)
    target_sources(platform PRIVATE win32/wide.cpp)
endif()
set(core_tests error_test.cpp env_test.cpp fs_test.cpp net_test.cpp)
if(WIN32)
    list(APPEND core_tests win32/wide_test.cpp win32/attributes_test.cpp)
else()
    list(APPEND core_tests posix/attributes_test.cpp)
endif()
ot_test(platform_core_test ${core_tests})
target_link_libraries(platform_core_test PRIVATE platform testing_child)
if(WIN32 AND OT_WINE)
    add_test(NAME platform_core_links_under_wine
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/links_wine_test.sh
                     ${OT_WINE} $<TARGET_FILE:platform_core_test>)
endif()
