# Host tests of the keyboard module.
