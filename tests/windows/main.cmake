# The main window, against the router simulator.
wattrove_add_test(tst_unmain SOURCES tst_unmain.cpp GUI LIBS wattrove_testsupport)
