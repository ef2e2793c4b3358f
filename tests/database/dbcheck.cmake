# The predicates, the scan and the compaction of the database check.
wattrove_add_test(tst_undbcheckprocs SOURCES tst_undbcheckprocs.cpp)
