# The host run as a process: frames in, reply frames out, against the stand-in application.
ot_program(nmhost_reg_stub reg_stub.cpp)
target_link_libraries(nmhost_reg_stub PRIVATE ipc platform)

if(TARGET testing_standin AND TARGET testing_child)
    ot_test(nmhost_program_test program_test.cpp)
    target_link_libraries(nmhost_program_test PRIVATE testing_standin testing_child ipc platform)
    target_compile_definitions(nmhost_program_test PRIVATE
        OT_NMHOST_EXE="$<TARGET_FILE:ostreltessarodownloadmanager-nmhost>"
        OT_REG_STUB_EXE="$<TARGET_FILE:nmhost_reg_stub>"
        OT_STORE_EXTENSION_ID="${store_extension_id}"
        OT_FIREFOX_ADDON_ID="${firefox_addon_id}")
    add_dependencies(nmhost_program_test ostreltessarodownloadmanager-nmhost nmhost_reg_stub standin)
endif()
