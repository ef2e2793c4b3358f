# Session, transport and commands of the router client, against the simulated router.
wattrove_add_test(tst_unfritztools SOURCES tst_unfritztools.cpp LIBS wattrove_testsupport)
wattrove_add_test(tst_fritzcommands SOURCES tst_fritzcommands.cpp LIBS wattrove_testsupport)
