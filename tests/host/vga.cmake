# Host tests of the vga module.
