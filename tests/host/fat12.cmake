# Host tests of the fat12 module.
