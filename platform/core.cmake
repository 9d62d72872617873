# Error texts, environment, files, loopback sockets and standard streams.
target_sources(platform PRIVATE error_common.cpp ${impl}/error.cpp ${impl}/env.cpp ${impl}/fs.cpp
                                ${impl}/net.cpp ${impl}/console.cpp)
if(WIN32)
    target_sources(platform PRIVATE win32/wide.cpp)
endif()
ot_test(platform_core_test error_test.cpp env_test.cpp fs_test.cpp net_test.cpp)
target_link_libraries(platform_core_test PRIVATE platform)
