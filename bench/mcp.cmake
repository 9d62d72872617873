# The MCP server: one list_downloads call on a list of 100,000 downloads, beside RapidJSON's DOM
# parse of the same answer and a Node peer doing the same work.
add_executable(mcp_bench mcp_bench.cpp)
ot_warnings(mcp_bench)
target_link_libraries(mcp_bench PRIVATE mcp_core)
target_compile_definitions(mcp_bench PRIVATE OT_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
mcp_quirks(mcp_bench)

# Start-up: a static build of the server beside a static C program writing the same answers;
# both leave out the code they never call.
add_executable(mcp_static ${PROJECT_SOURCE_DIR}/mcp/main.cpp)
ot_warnings(mcp_static)
target_link_libraries(mcp_static PRIVATE mcp_core)
target_link_options(mcp_static PRIVATE -static -Wl,--gc-sections)
mcp_quirks(mcp_static)
add_executable(startup_floor startup_floor.c)
target_link_options(startup_floor PRIVATE -static -Wl,--gc-sections)
add_executable(startup_bench startup_bench.cpp)
ot_warnings(startup_bench)
target_compile_definitions(startup_bench PRIVATE
    OT_MCP_STATIC="$<TARGET_FILE:mcp_static>" OT_STARTUP_FLOOR="$<TARGET_FILE:startup_floor>")
add_dependencies(startup_bench mcp_static startup_floor)
