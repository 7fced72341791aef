# Host tests of the floppy module.
