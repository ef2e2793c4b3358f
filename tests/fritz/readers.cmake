# The readers of the router's XML and JSON answers.
wattrove_add_test(tst_xmlreader SOURCES tst_xmlreader.cpp)
wattrove_add_test(tst_jsonreader SOURCES tst_jsonreader.cpp)
