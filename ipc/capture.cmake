# Capture settings (downloads.json) and the rules that apply them.
target_sources(ipc PRIVATE capture_settings.cpp capture_rules.cpp)
ot_test(capture_settings_test capture_settings_test.cpp)
target_link_libraries(capture_settings_test PRIVATE ipc)
ot_test(capture_rules_test capture_rules_test.cpp)
target_link_libraries(capture_rules_test PRIVATE ipc)
