# Fuzz targets for the parsers of outside input (clang's libFuzzer, -m32).
