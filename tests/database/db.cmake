# The energy database.
wattrove_add_test(tst_undb SOURCES tst_undb.cpp LIBS SQLite::SQLite3)

# A writer that is killed mid-write again and again; the file must stay whole with every
# committed row in it.
add_executable(undb_crashwriter undb_crashwriter.cpp)
target_link_libraries(undb_crashwriter PRIVATE wattrove_core)
wattrove_add_test(tst_undb_crash SOURCES tst_undb_crash.cpp LIBS SQLite::SQLite3)
target_compile_definitions(tst_undb_crash PRIVATE WATTROVE_CRASHWRITER_PATH="$<TARGET_FILE:undb_crashwriter>")
add_dependencies(tst_undb_crash undb_crashwriter)
