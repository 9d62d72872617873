target_sources(ipc PRIVATE text.cpp)
ot_test(text_test text_test.cpp)
target_link_libraries(text_test PRIVATE ipc)

if(OT_BENCH)
    find_package(benchmark REQUIRED)
    add_executable(text_bench ${PROJECT_SOURCE_DIR}/bench/text_bench.cpp)
    ot_warnings(text_bench)
    target_link_libraries(text_bench PRIVATE ipc benchmark::benchmark)
    # Beside the other benchmarks, where scripts/bench runs them.
    set_target_properties(text_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
