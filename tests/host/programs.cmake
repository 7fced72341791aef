# Host tests of the sample programs' parts that make no system calls.
tavrina_host_test(edit_text test_edit_text.cpp)
