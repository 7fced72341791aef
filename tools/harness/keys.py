"""Keys as QEMU names them: the keys that type a character."""

# Characters a test types, as QEMU key names on a US keyboard.
_UNSHIFTED = {" ": "spc", "\n": "ret", "\t": "tab", "\b": "backspace",
              "-": "minus", "=": "equal", "[": "bracket_left", "]": "bracket_right",
              "\\": "backslash", ";": "semicolon", "'": "apostrophe", "`": "grave_accent",
              ",": "comma", ".": "dot", "/": "slash"}
_SHIFTED = {"!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8",
            "(": "9", ")": "0", "_": "minus", "+": "equal", "{": "bracket_left",
            "}": "bracket_right", "|": "backslash", ":": "semicolon", '"': "apostrophe",
            "~": "grave_accent", "<": "comma", ">": "dot", "?": "slash"}


def keys_for(character):
    """The key names that type one character, shift first where it needs it."""
    if "a" <= character <= "z" or "0" <= character <= "9":
        return [character]
    if "A" <= character <= "Z":
        return ["shift", character.lower()]
    if character in _UNSHIFTED:
        return [_UNSHIFTED[character]]
    if character in _SHIFTED:
        return ["shift", _SHIFTED[character]]
    raise ValueError(f"no key types {character!r}")


def _qcode(name):
    return {"type": "qcode", "data": name}
