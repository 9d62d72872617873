# The MCP server: one list_downloads call on a list of 100,000 downloads, beside the JSON reader
# alone reading the same answer.
add_executable(mcp_bench mcp_bench.cpp)
ot_warnings(mcp_bench)
target_link_libraries(mcp_bench PRIVATE mcp_core benchmark::benchmark_main)
mcp_quirks(mcp_bench)
