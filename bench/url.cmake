# add_download's URL verdict on ASCII addresses and on very long hosts, beside ASCII lower-casing.
add_executable(url_bench url_bench.cpp)
ot_warnings(url_bench)
target_link_libraries(url_bench PRIVATE mcp_core benchmark::benchmark_main)
mcp_quirks(url_bench)
