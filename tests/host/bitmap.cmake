# Host tests of the bitmap module.
