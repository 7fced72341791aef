# The graders' own programs: built with every tree (they use nothing a lab
# adds, only the gate and the service numbers), put only onto the disks the
# graders build, so that a grader judges the kernel by programs the student
# did not write.
tavrina_program(PROBE29 labs/2-syscall/probe.cpp)
tavrina_program(PROBEKEY labs/4-history/probe.cpp)
add_custom_target(lab_probes DEPENDS program_PROBE29 program_PROBEKEY)
