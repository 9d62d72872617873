# The MCP server: one list_downloads call on a list of 100,000 downloads, beside RapidJSON's DOM
# parse of the same answer and a Node peer doing the same work.
add_executable(mcp_bench mcp_bench.cpp)
ot_warnings(mcp_bench)
target_link_libraries(mcp_bench PRIVATE mcp_core)
target_compile_definitions(mcp_bench PRIVATE OT_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
mcp_quirks(mcp_bench)

# Start-up: a static build of the server beside a static C program writing the same answers,
# both linked by lld, leaving out the code they never call. Page faults dominate a start this
# short, so the server's start-up functions are placed together (tools/gen_startup_order.py).
find_program(OT_LLD ld.lld REQUIRED)
add_executable(mcp_static ${PROJECT_SOURCE_DIR}/mcp/main.cpp)
ot_warnings(mcp_static)
target_link_libraries(mcp_static PRIVATE mcp_core)
set(startup_order ${CMAKE_CURRENT_SOURCE_DIR}/startup_order.txt)
set(startup_rodata ${CMAKE_CURRENT_SOURCE_DIR}/startup_rodata.ld)
target_link_options(mcp_static PRIVATE -static -fuse-ld=lld -Wl,--gc-sections
    -Wl,--symbol-ordering-file=${startup_order} -Wl,--no-warn-symbol-ordering
    -Wl,-T,${startup_rodata} -Wl,-Map=$<TARGET_FILE:mcp_static>.map)
set_property(TARGET mcp_static APPEND PROPERTY LINK_DEPENDS ${startup_order} ${startup_rodata})
mcp_quirks(mcp_static)
add_executable(startup_floor startup_floor.c)
target_link_options(startup_floor PRIVATE -static -fuse-ld=lld -Wl,--gc-sections)
add_executable(startup_bench startup_bench.cpp)
ot_warnings(startup_bench)
target_compile_definitions(startup_bench PRIVATE
    OT_MCP_STATIC="$<TARGET_FILE:mcp_static>" OT_STARTUP_FLOOR="$<TARGET_FILE:startup_floor>")
add_dependencies(startup_bench mcp_static startup_floor)
