# The MCP server: one list_downloads call on a list of 100,000 downloads, beside RapidJSON's DOM
# parse of the same answer and a Node peer doing the same work.
add_executable(mcp_bench mcp_bench.cpp)
ot_warnings(mcp_bench)
target_link_libraries(mcp_bench PRIVATE mcp_core)
target_compile_definitions(mcp_bench PRIVATE OT_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
mcp_quirks(mcp_bench)
