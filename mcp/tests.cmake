# Unit tests of the server's modules; they need no application.
ot_test(mcp_test backend_test.cpp dispatch_test.cpp framing_test.cpp listing_test.cpp pool_test.cpp
        tools_test.cpp url_test.cpp)
target_link_libraries(mcp_test PRIVATE mcp_core)
mcp_quirks(mcp_test)

# The real program against the stand-in application.
ot_test(mcp_program_test program_test.cpp)
target_link_libraries(mcp_program_test PRIVATE testing_standin)
mcp_quirks(mcp_program_test)
add_dependencies(mcp_program_test ostreltessarodownloadmanager-mcp)
target_compile_definitions(mcp_program_test PRIVATE
    OT_MCP_EXE="$<TARGET_FILE:ostreltessarodownloadmanager-mcp>" OT_HELP_PAGE="${OT_HELP_PAGE}")

# The real MCP clients and Node's URL class as peers (native build only: Node runs the programs
# here, and the sanitizer build would only slow them down).
ot_program(mcp_url_probe url_probe.cpp)
target_link_libraries(mcp_url_probe PRIVATE mcp_core)
find_program(OT_NODE node)
set(mcp_node_dir ${PROJECT_SOURCE_DIR}/testing/node)
if(OT_NODE AND NOT WIN32 AND NOT OT_SANITIZE)
    # The clients come from npm: without scripts/setup the test says so and fails.
    add_test(NAME node_mcp_clients
             COMMAND ${OT_NODE} ${mcp_node_dir}/run-peer.mjs --test
                     ${mcp_node_dir}/mcp_clients.test.mjs
             WORKING_DIRECTORY ${mcp_node_dir})
    set_tests_properties(node_mcp_clients PROPERTIES TIMEOUT 300 ENVIRONMENT
        "OT_MCP_EXE=$<TARGET_FILE:ostreltessarodownloadmanager-mcp>;OT_STANDIN_EXE=$<TARGET_FILE:standin>")
endif()
# Node's URL class needs no npm module.
if(OT_NODE AND NOT WIN32 AND NOT OT_SANITIZE)
    add_test(NAME node_url_verdict COMMAND ${OT_NODE} --test ${mcp_node_dir}/url_verdict.test.mjs
             WORKING_DIRECTORY ${mcp_node_dir})
    set_tests_properties(node_url_verdict PROPERTIES TIMEOUT 300
                         ENVIRONMENT "OT_URL_PROBE_EXE=$<TARGET_FILE:mcp_url_probe>")
endif()
