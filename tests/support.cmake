# What every test build shares: the in-memory file services and listing helpers, and the
# one list of unit tests that the native and the cross builds both run.
add_library(pbload_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/fake_file_services.cc
                                       ${PROJECT_SOURCE_DIR}/tests/listing.cc)
target_include_directories(pbload_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pbload_test_support PUBLIC pbload_loader pbdump_core PRIVATE pbload_warnings)
# GCC 12 warns falsely on std::string concatenation at -O2 (GCC bug 105329).
target_compile_options(pbload_test_support PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

# The test programs' own code is built for a quick build, a third of the whole: -O1, and
# -O0 under the sanitizers, which instrument it all the same. What they test, the programs
# and their libraries, keeps the build type's optimisation.
function(pbload_quick_test_build target)
  target_compile_options(${target} PRIVATE $<IF:$<BOOL:${PBLOAD_SANITIZE}>,-O0,-O1>)
endfunction()

set(PBLOAD_UNIT_TEST_SOURCES
    ${PROJECT_SOURCE_DIR}/record/record_check_test.cc
    ${PROJECT_SOURCE_DIR}/record/record_fingerprint_test.cc
    ${PROJECT_SOURCE_DIR}/record/record_matcher_test.cc
    ${PROJECT_SOURCE_DIR}/undo/undo_record_test.cc
    ${PROJECT_SOURCE_DIR}/undo/undo_trust_test.cc
    ${PROJECT_SOURCE_DIR}/listing/source_line_test.cc
    ${PROJECT_SOURCE_DIR}/listing/build_record_test.cc
    ${PROJECT_SOURCE_DIR}/listing/plain_twins_test.cc
    ${PROJECT_SOURCE_DIR}/pbdump/listing_check_test.cc
    ${PROJECT_SOURCE_DIR}/forms/row_record_test.cc
    ${PROJECT_SOURCE_DIR}/forms/output_format_test.cc
    ${PROJECT_SOURCE_DIR}/forms/table_reader_test.cc
    ${PROJECT_SOURCE_DIR}/pbdump/text_search_test.cc
    ${PROJECT_SOURCE_DIR}/pbdump/duplicate_finder_test.cc
    ${PROJECT_SOURCE_DIR}/forms/not_a_listing_test.cc
    ${PROJECT_SOURCE_DIR}/forms/display_width_test.cc
    ${PROJECT_SOURCE_DIR}/forms/quoted_name_test.cc
    ${PROJECT_SOURCE_DIR}/pbdump/dump_options_test.cc
    ${PROJECT_SOURCE_DIR}/loader/load_buffers_test.cc
    ${PROJECT_SOURCE_DIR}/loader/driver_test.cc
    ${PROJECT_SOURCE_DIR}/protocol/book_lock_test.cc)
