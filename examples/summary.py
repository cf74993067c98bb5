"""Prints the module's version and how many classes, enumerations and functions it has.

With --names it also lists every name of each kind.

    python examples/summary.py [--names]
"""
import argparse
import enum
import sys

import pelkora.pelkora as pk


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--names", action="store_true", help="list every class, enumeration and function by name")
    args = p.parse_args()

    names = [n for n in dir(pk) if not n.startswith("__")]
    enums = [n for n in names if isinstance(getattr(pk, n), type) and issubclass(getattr(pk, n), enum.Enum)
             and getattr(pk, n) is not enum.Enum]
    types = [n for n in names if isinstance(getattr(pk, n), type) and n not in enums and n != "Enum"]
    errors = [n for n in types if issubclass(getattr(pk, n), BaseException)]
    classes = [n for n in types if n not in errors]
    functions = [n for n in names if callable(getattr(pk, n)) and n not in types and n not in enums and n != "Enum"]

    print(f"pelkora {pk.pelkora_version()}: {len(classes)} classes, {len(enums)} enumerations, "
          f"{len(functions)} functions, exception {', '.join(errors)}")
    if args.names:
        print(f"classes: {', '.join(classes)}")
        print(f"enumerations: {', '.join(enums)}")
        print(f"functions: {', '.join(functions)}")
    else:
        print("every class and function documents itself: help(pelkora.PyZtDevice), help(pelkora.create_converter)")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: nothing to give back; end as a shell expects, without a traceback.
        print("interrupted", file=sys.stderr)
        sys.exit(130)  # what a shell reports for a program that SIGINT ended
