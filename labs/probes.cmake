# The graders' own programs: built with every tree (they use nothing a lab
# adds, only the gate and the service numbers), put only onto the disks the
# graders build, so that a grader judges the kernel by programs the student
# did not write.
tavrina_program(RECORD labs/probes/record.cpp)
tavrina_program(PROBEKEY labs/probes/keys.cpp)
tavrina_program(HELDREC labs/probes/heldrec.cpp)
tavrina_program(PROBESLP labs/probes/sleep.cpp)
add_custom_target(lab_probes DEPENDS program_RECORD program_PROBEKEY program_HELDREC program_PROBESLP)
