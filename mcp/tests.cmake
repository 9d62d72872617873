# Unit tests of the server's modules; they need no application.
ot_test(mcp_test backend_test.cpp dispatch_test.cpp framing_test.cpp listing_test.cpp
        tools_test.cpp url_test.cpp)
target_link_libraries(mcp_test PRIVATE mcp_core)

# The real program against the stand-in application.
ot_test(mcp_program_test program_test.cpp)
target_link_libraries(mcp_program_test PRIVATE testing_standin)
add_dependencies(mcp_program_test ostreltessarodownloadmanager-mcp)
target_compile_definitions(mcp_program_test PRIVATE
    OT_MCP_EXE="$<TARGET_FILE:ostreltessarodownloadmanager-mcp>" OT_HELP_PAGE="${OT_HELP_PAGE}")
