# The test programs: built like the sample programs, put only onto the
# disks of the system tests (tests/system/test_programs.py, test_files.py,
# test_disk_change.py).
tavrina_program(SVC tests/programs/svc.cpp)
tavrina_program(REGS tests/programs/regs.cpp tests/programs/regs_call.S)
tavrina_program(EXIT tests/programs/exit.cpp)
tavrina_program(DIVIDE tests/programs/divide.cpp)
tavrina_program(BREAK tests/programs/break.cpp)
tavrina_program(FILL tests/programs/fill.cpp)
tavrina_program(SMALL FILE_SIZE 4396 tests/programs/small.cpp) # 0x1000 + 300
tavrina_program(KEYIN tests/programs/keyin.cpp)
tavrina_program(NAP tests/programs/nap.cpp)
tavrina_program(TINY tests/programs/tiny.cpp)
tavrina_program(GRAPHIC tests/programs/graphic.cpp)
tavrina_program(PICKEEP tests/programs/pickeep.cpp)
tavrina_program(PICFAULT tests/programs/picfault.cpp)
tavrina_program(ARGS tests/programs/args.cpp)
tavrina_program(FILEIO tests/programs/fileio.cpp)
tavrina_program(WRITER tests/programs/writer.cpp)
# For tools/bench.
tavrina_program(CALLS tests/programs/calls.cpp)
tavrina_program(SPIN tests/programs/spin.cpp)
tavrina_program(HOSTILE tests/programs/hostile.cpp)
