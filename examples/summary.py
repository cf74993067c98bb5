"""Prints the module's version and a summary of its classes, enumerations and functions."""
import enum

import pelkora.pelkora as pk

names = [n for n in dir(pk) if not n.startswith("__")]
enums = [n for n in names if isinstance(getattr(pk, n), type) and issubclass(getattr(pk, n), enum.Enum)
         and getattr(pk, n) is not enum.Enum]
types = [n for n in names if isinstance(getattr(pk, n), type) and n not in enums and n != "Enum"]
errors = [n for n in types if issubclass(getattr(pk, n), BaseException)]
classes = [n for n in types if n not in errors]
functions = [n for n in names if callable(getattr(pk, n)) and n not in types and n not in enums and n != "Enum"]

print(f"pelkora {pk.pelkora_version()}")
print(f"{len(classes)} classes: {', '.join(classes)}")
print(f"{len(enums)} enumerations: {', '.join(enums)}")
print(f"{len(functions)} functions: {', '.join(functions)}")
print(f"exception: {', '.join(errors)}")
