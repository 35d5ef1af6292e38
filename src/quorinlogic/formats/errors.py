"""What every reader shares: its text as numbered lines, and one error that
names the file, the line and what is wrong there."""


class FormatError(ValueError):
    """A file that does not describe a system this package can evaluate, or
    a system that a format cannot hold as asked (``strict=True``)."""


class FormatWarning(UserWarning):
    """A file read or written with a change that it names: a setting the
    format cannot hold exactly, or a name made unique."""


class Lines:
    def __init__(self, text, source):
        if not isinstance(text, str):
            raise TypeError(f"a system's text must be a str, not {type(text).__name__}")
        self.source = source
        self.lines = text.splitlines()
        self.at = 1

    def fail(self, message, line=None):
        raise FormatError(f"{self.source}, line {self.at if line is None else line}: {message}")

    def fail_for(self, name, error):
        """A System's refusal of the variable ``name``, named once."""
        text = str(error)
        self.fail(text if text.startswith((f"input {name!r}", f"output {name!r}")) else f"{name!r}: {text}")

    def warn(self, message, line=None):
        import warnings

        warnings.warn(f"{self.source}, line {self.at if line is None else line}: {message}", FormatWarning,
                      stacklevel=4)

    def value(self, holder, key, default):
        """holder[key] of (value, line) pairs, its line becoming the one an
        error names; `default` when the key is absent."""
        value, line = holder.get(key, (default, None))
        if line is not None:
            self.at = line
        return value

    def items(self, separator):
        """(line number, key, value) of every non-blank, non-comment line of
        the form ``key<separator> value``."""
        for number, raw in enumerate(self.lines, start=1):
            self.at = number
            text = raw.split("#", 1)[0].strip()
            if not text:
                continue
            key, sep, value = text.partition(separator)
            if not sep:
                self.fail(f"expected 'key{separator} value', found {text!r}")
            yield number, key.strip(), value.strip()
