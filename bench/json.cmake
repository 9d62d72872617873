# Reading a ~10 MB list answer, beside a header-only reference parser (used by this benchmark
# only).
add_executable(json_bench json_bench.cpp)
ot_warnings(json_bench)
target_link_libraries(json_bench PRIVATE ipc benchmark::benchmark)
