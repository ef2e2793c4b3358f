# The polling cycle core.
wattrove_add_test(tst_unpolling SOURCES tst_unpolling.cpp)
