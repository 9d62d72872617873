# Capture rules: one decision on the default settings, and loading the settings from a large
# downloads.json.
add_executable(capture_bench capture_bench.cpp)
ot_warnings(capture_bench)
target_link_libraries(capture_bench PRIVATE ipc benchmark::benchmark)
