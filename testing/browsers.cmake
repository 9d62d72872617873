# Headless Chromium and Firefox start the built host for the test extensions (extension-*/) and
# talk to it through native messaging; the drivers are testing/node/browser-*.mjs. Native build
# only: the browsers run the POSIX host.
if(OT_PLATFORM STREQUAL "posix" AND NOT OT_SANITIZE AND NOT OT_BENCH)
    find_program(OT_NODE node)
    if(OT_NODE)
        foreach(family chromium firefox)
            add_test(NAME browser_${family}
                COMMAND ${OT_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/node/run-peer.mjs
                        ${CMAKE_CURRENT_SOURCE_DIR}/node/browser-${family}.mjs
                        --host=$<TARGET_FILE:ostreltessarodownloadmanager-nmhost>
                        --standin=$<TARGET_FILE:standin>)
            set_tests_properties(browser_${family} PROPERTIES TIMEOUT 150)
        endforeach()
    else()
        message(WARNING "node not found: the real-browser tests of the host are not registered")
    endif()
endif()
