# Domain to ASCII and its generated tables (tools/gen_unicode.py -> idna_tables.cpp).
target_sources(ipc PRIVATE idna.cpp idna_tables.cpp)

# The conformance file and the two mapping tables are read at test time from Debian's packages
# (librust-idna-dev, unicode-idna); the Windows build reads them through wine's drive Z:.
ot_test(idna_test idna_test.cpp)
target_link_libraries(idna_test PRIVATE ipc)
if(WIN32)
    set(idna_host_root "Z:")
endif()
target_compile_definitions(idna_test PRIVATE
    OT_IDNA_TEST_FILE="${idna_host_root}/usr/share/cargo/registry/idna-0.3.0/tests/IdnaTestV2.txt"
    OT_IDNA_OLD_TABLE="${idna_host_root}/usr/share/cargo/registry/idna-0.3.0/src/IdnaMappingTable.txt"
    OT_IDNA_TABLE="${idna_host_root}/usr/share/unicode/idna/IdnaMappingTable.txt")
