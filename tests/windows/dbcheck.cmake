# The database check window.
wattrove_add_test(tst_fmdb SOURCES tst_fmdb.cpp GUI)
