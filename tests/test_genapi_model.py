"""The node-map engine against an independent model of GenApi semantics, written here in Python.

Feature sets come from parametrised templates (one per node kind and shape) and from a seeded random
generator. Each set becomes XML for the engine and objects for the model over the same port memory; the
same operations go to both, and everything observable is compared after each: the value or whether the
operation raised, the port's bytes, limits, increments, entries, text forms, access modes, caching modes
and cache state. Where the engine departs from GenApi on purpose, the model follows the engine and names
the row of DELIBERATE that says why; docs/genapi-engine.md holds the same rows.

The GenApi reference (the genicam package), where it loads, is a second oracle over the same templates and a
third as many random sets: see "the reference" below and REFERENCE_ROWS.

PELKORA_GENAPI_MODEL_SETS (default 300) sets how many random feature sets run; PELKORA_GENAPI_MODEL_SEED
(default 2026) their seed.
"""
import enum
import math
import os
import pathlib
import random
import re
import struct

import pytest

SETS = int(os.environ.get("PELKORA_GENAPI_MODEL_SETS", "300"))
SEED = int(os.environ.get("PELKORA_GENAPI_MODEL_SEED", "2026"))
OPS_PER_SET = 40
BASE = 0x1000   # registers lie from here, 16 bytes each
SLOT = 16
PORT_SIZE = 1 << 20  # the Device port's memory
INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1
DBL_MAX = 1.7976931348623157e308
FLT_MAX = float(struct.unpack("<f", b"\xff\xff\x7f\x7f")[0])

# The engine's deliberate departures from GenApi: row -> reason. The model takes the engine's side where
# it names a row; every row must be reached by the test and listed in docs/genapi-engine.md.
DELIBERATE = {
    "unverified-write-fits": "an unverified integer write that does not fit its register or bit field is refused "
                             "instead of cut to the bits that fit: cutting would store another value than the one "
                             "written",
    "float-to-integer-fraction": "a Float over an integer node refuses a value with a fraction or outside the 64-bit "
                                 "range instead of truncating it: truncating would store another value",
    "single-range": "a 4-byte FloatReg refuses a finite value beyond the single range, verified or not, instead of "
                    "storing infinity",
    "enumeration-unknown-value": "an enumeration refuses a value that no entry has, verified or not: it would be "
                                 "left without a current entry",
    "string-too-long": "a text longer than its node holds is refused, verified or not, instead of cut",
    "string-own-max-length": "a String holding its own value has at most `<MaxLength>` bytes, 4096 when none is "
                             "given (or the length of its `<Value>` if longer): a node that grows without bound "
                             "would let any caller take memory",
}
reached = set()
departures = [0]  # deliberate departures taken so far: a step that takes one leaves the reference behind


def deliberate(row):
    assert row in DELIBERATE
    reached.add(row)
    departures[0] += 1
    return True


class Refused(Exception):
    """What the model expects the engine to raise as a library error."""


def restrict(mode, limit):
    if "NI" in (mode, limit):
        return "NI"
    if "NA" in (mode, limit):
        return "NA"
    r = mode in ("RO", "RW") and limit in ("RO", "RW")
    w = mode in ("WO", "RW") and limit in ("WO", "RW")
    return "RW" if r and w else "RO" if r else "WO" if w else "NA"


GATES = ("pIsImplemented", "pIsAvailable", "pIsLocked")
READ_FEEDS = GATES + ("pCommandValue",)  # the elements whose node's value, not only its presence, counts


def readable(mode):
    return mode in ("RO", "RW")


def writable(mode):
    return mode in ("WO", "RW")


# Elements in the order the reference's schema wants them (the engine takes any order). A register kind has
# its invalidators after its port; EnumEntry children stand where "Entries" does.
REGISTER_KINDS = ("IntReg", "MaskedIntReg", "FloatReg", "StringReg", "Register")
COMMON_ORDER = ["ToolTip", "Description", "DisplayName", "Visibility", "pIsImplemented", "pIsAvailable", "pIsLocked", "ImposedAccessMode"]
ELEMENT_ORDER = {
    "register": COMMON_ORDER + ["Streamable", "pAddress", "Address", "Length", "AccessMode", "pPort", "Cachable",
                                "PollingTime", "pInvalidator", "LSB", "MSB", "Bit", "Sign", "Endianess", "Unit",
                                "Representation", "DisplayNotation", "DisplayPrecision", "pSelected"],
    "value": COMMON_ORDER + ["pInvalidator", "Streamable", "Entries", "Value", "pValue", "Symbolic", "Min", "pMin", "Max", "pMax",
                             "Inc", "pInc", "Unit", "Representation", "ValidValueSet", "DisplayNotation", "DisplayPrecision",
                             "OnValue", "OffValue", "CommandValue", "pCommandValue", "pSelected", "pFeature"],
}


def ordered(tag, props):
    order = ELEMENT_ORDER["register" if tag in REGISTER_KINDS else "value"]
    return sorted((p for p in props if p[1] is not None),
                  key=lambda p: order.index(p[0]) if p[0] in order else len(order))


def xml_element(tag, name, props):
    body = "".join(f"<{k}>{v}</{k}>" if k != "Entries" else v for k, v in ordered(tag, props))
    return f'<{tag} Name="{name}">{body}</{tag}>'


# ---- the model ----------------------------------------------------------------------------------------------

class Model:
    """The nodes of one feature set over a copy of the port memory."""

    def __init__(self):
        self.mem = bytearray(PORT_SIZE)
        self.nodes = {}
        self.unseen = False  # the device changed a register behind the nodes' back, and no poke followed

    def add(self, node):
        node.model = self
        self.nodes[node.name] = node
        return node

    def in_order(self):
        """The nodes in the order the description holds them: each enumeration's entries after it."""
        for n in self.nodes.values():
            if n.kind != "EnumEntry":
                yield n
                yield from getattr(n, "entries", ())

    def features(self):
        """The category Root and what it reaches through categories."""
        out, todo = set(), [self.nodes["Root"]] if "Root" in self.nodes else []
        while todo:
            n = todo.pop()
            if n.name not in out:
                out.add(n.name)
                todo += getattr(n, "features", [])
        return out

    def dependents(self, node):
        """Every node that reads node, directly or through others; categories do not follow."""
        out, todo = [], [node]
        while todo:
            n = todo.pop()
            for m in self.nodes.values():
                follows = (n in m.reads() and m.kind != "Category") or m in getattr(n, "selected", ())
                if m is not node and m not in out and follows:
                    out.append(m)
                    todo.append(m)
        return out

    def changed(self, node):
        for n in self.dependents(node):
            n.valid = False

    def poke(self, address, data):
        self.mem[address:address + len(data)] = data
        self.unseen = False
        for n in self.nodes.values():
            if n.port:
                n.valid = False
                self.changed(n)


VISIBILITIES = ("Beginner", "Expert", "Guru", "Invisible")  # from the most visible
# The elements naming a node that the node reads (its reading children); not its invalidators or selected nodes.
READ_LINKS = GATES + ("pValue", "pMin", "pMax", "pInc", "pAddress", "pPort", "pCommandValue", "pFeature")
INTERFACES = {"Node": "IValue", "Integer": "IInteger", "IntReg": "IInteger", "MaskedIntReg": "IInteger",
              "Float": "IFloat", "FloatReg": "IFloat", "Boolean": "IBoolean", "Command": "ICommand",
              "String": "IString", "StringReg": "IString", "Register": "IRegister", "Enumeration": "IEnumeration",
              "EnumEntry": "IEnumEntry", "Category": "ICategory"}


class Node:
    kind = "Node"
    default_caching = "WriteThrough"
    port = False
    # what only describes the node: <ToolTip>, <Description>, <DisplayName>, <Visibility>, as written
    tooltip = description = display_name_given = visibility_given = None

    def __init__(self, name, gates=(), cachable=None, invalidator=None, imposed=None):
        self.name = name
        self.described_imposed = imposed  # <ImposedAccessMode>
        self.imposed = "RW"               # ImposeAccessMode
        self.gates = dict(gates)      # pIsImplemented / pIsAvailable / pIsLocked -> gate node
        self.cachable = cachable
        self.invalidator = invalidator
        self.valid = False
        self.cache = None

    def reads(self):
        return list(self.gates.values()) + ([self.invalidator] if self.invalidator else []) + self.links()

    def display_name(self):
        return self.name if self.display_name_given is None else self.display_name_given

    def visibility(self):
        return self.visibility_given or "Beginner"

    def children(self):
        """The names of the nodes it reads, in the order the description names them."""
        out = []
        for tag, x in ordered(self.kind, self.props()):
            if tag in READ_LINKS and x not in out:
                out.append(x)
        return out

    def parents(self):
        """The names of the nodes reading it, in the description's order; an enumeration is its entries' parent."""
        return [m.name for m in self.model.in_order() if self.name in m.children() or self in getattr(m, "entries", ())]

    def access_mode_uncached(self):
        """Whether the access mode must be asked each time: a gate that does not cache decides it, or does so for a
        node it reads."""
        below = [self.model.nodes[c] for c in self.children() if c in self.model.nodes] + getattr(self, "entries", [])
        return any(g.caching() == "NoCache" for g in self.gates.values()) or \
            any(n.access_mode_uncached() for n in below)

    def links(self):
        return []

    def caching(self):
        if self.cachable:
            return self.cachable
        target = getattr(self, "target", None)
        return self.caching_over(target.caching()) if target is not None else self.default_caching

    def caching_over(self, mode):
        return mode

    def own_access(self):
        return "RW"

    def feeds(self):
        """The nodes whose access decides this one's besides the node its value is read through, as (element,
        node), in the order they are asked: the gates, then what a kind adds."""
        return [(g, self.gates[g]) for g in GATES if g in self.gates]

    def access(self):
        mode = "RW"
        for element, n in self.feeds():
            m = n.access()
            # a gate or command value that cannot be read, a limit or address node that is not there, leaves
            # this node not there: not implemented when that node is not, else not available
            absent = not readable(m) if element in READ_FEEDS else m in ("NI", "NA")
            if absent:
                mode = restrict(mode, "NI" if m == "NI" else "NA")
            elif element == "pIsImplemented" and n.peek() == 0:
                return "NI"
            elif element == "pIsAvailable" and n.peek() == 0:
                mode = restrict(mode, "NA")
            elif element == "pIsLocked" and n.peek() != 0:
                mode = restrict(mode, "RO")
        return restrict(restrict(restrict(self.own_access(), mode), self.described_imposed or "RW"), self.imposed)

    def impose(self, mode):
        self.imposed = mode
        self.model.changed(self)

    def require(self, test):
        if not test(self.access()):
            raise Refused(self.name)

    def require_available(self):
        self.require(lambda m: readable(m) or writable(m))

    def verify_place(self):
        """A verified access checks each node placing a register it reaches (<pAddress>) as a verified write
        of that node would."""
        for n in chain(self):
            if getattr(n, "offset", None) is not None:
                n.offset.check(n.offset.get(), True)

    def props(self):
        gates = [(k, g.name) for k, g in self.gates.items()]
        gates += [("ToolTip", self.tooltip), ("Description", self.description), ("DisplayName", self.display_name_given),
                  ("Visibility", self.visibility_given)]
        extra = [("pInvalidator", self.invalidator.name)] if self.invalidator else []
        extra += [("ImposedAccessMode", self.described_imposed)] if self.described_imposed else []
        return gates + extra + ([("Cachable", self.cachable)] if self.cachable else [])

    # the value cache, as every kind with a value keeps it: what depends on the node made something of the
    # old value, so a read past the cache that finds another one, or that fails, drops their caches
    def held(self, value):
        """What the node holds once value is written: a 4-byte register rounds to single."""
        return value

    def cached_read(self, ignore_cache, fetch):
        if self.valid and not ignore_cache:
            return self.cache
        had = self.valid
        try:
            v = fetch()
        except Exception:
            self.valid = False
            self.model.changed(self)
            raise
        if had and comparable(v) != comparable(self.cache):
            self.model.changed(self)
        if self.caching() != "NoCache":
            self.cache, self.valid = v, True
        return v

    def cached_write(self, value, store):
        store(value)
        if self.caching() == "WriteThrough":
            self.cache, self.valid = self.held(value), True
        else:
            self.valid = False
        self.model.changed(self)


class Number(Node):
    """Integer and float layer: limits, increments, verification."""
    is_float = False

    def __init__(self, name, lo=None, hi=None, inc=None, representation=None, valid=None, **kw):
        super().__init__(name, **kw)
        self.lo, self.hi, self.inc_given, self.representation = lo, hi, inc, representation
        self.valid_set = valid  # <ValidValueSet>, in description order
        self.notation = self.precision = None  # a float's <DisplayNotation> and <DisplayPrecision>
        self.unit = None

    def shown(self, attr):
        """A display property (representation, unit, notation, precision): the node's own, else that of the
        node it reads, as it shows that node's value; None when no node states it."""
        return next((getattr(n, attr) for n in chain(self) if getattr(n, attr, None) is not None), None)

    def natural(self):
        return (-DBL_MAX, DBL_MAX) if self.is_float else (INT64_MIN, INT64_MAX)

    def links(self):
        return [x for x in (self.lo, self.hi, self.inc_given) if isinstance(x, Node)]

    def feeds(self):
        limits = (("pMin", self.lo), ("pMax", self.hi), ("pInc", self.inc_given))
        return super().feeds() + [(e, x) for e, x in limits if isinstance(x, Node)]

    def operand(self, x):
        """A limit as written (<Max>) or read from the node it names (<pMax>)."""
        if not isinstance(x, Node):
            return x
        v = x.get()
        # a float read as an integer goes to the nearest one, halves away from zero
        return float(v) if self.is_float else v if isinstance(v, int) else int(math.copysign(math.floor(abs(v) + 0.5), v))

    def min(self):
        return self.operand(self.lo) if self.lo is not None else self.natural()[0]

    def max(self):
        return self.operand(self.hi) if self.hi is not None else self.natural()[1]

    def has_inc(self):
        return True if not self.is_float else self.inc_given is not None

    def inc(self):
        if self.inc_given is not None:
            inc = self.operand(self.inc_given)
            if inc <= 0:
                raise Refused("increment not positive")
            return inc
        if self.is_float:
            raise Refused("no increment")
        return 1

    def origin(self):
        if self.is_float and self.lo is None:
            return 0.0
        return self.min()

    def check(self, v, with_step):
        lo, hi = self.min(), self.max()  # both asked, as either may be read from a node
        if self.is_float and v != v:
            raise Refused("nan")
        if v < lo or v > hi:
            raise Refused("range")
        if with_step and self.listed():
            if v not in self.listed():
                raise Refused("not a valid value")
        elif with_step and self.has_inc():
            steps = (v - self.origin()) / self.inc() if self.is_float else None
            if self.is_float:
                if abs(steps - round(steps)) > 1e-9 * max(1.0, abs(steps)):
                    raise Refused("step")
            elif (v - self.origin()) % self.inc():
                raise Refused("step")

    def get(self, verify=False, ignore_cache=False):
        self.require(readable)
        if verify:
            self.verify_place()
        v = self.cached_read(ignore_cache, lambda: self.fetch(ignore_cache))
        if verify:
            self.check(v, False)
        return v

    def set(self, v, verify=True):
        self.require(writable)
        if verify:
            self.check(v, True)
            self.verify_place()
        self.cached_write(v, lambda x: self.store(x, verify))

    def limits(self, what):
        self.require_available()
        limit = {"min": self.min, "max": self.max, "inc": self.inc}[what]()
        # an infinite limit is told as the largest number (a writer may still reach it)
        return max(-DBL_MAX, min(DBL_MAX, limit)) if self.is_float and what != "inc" else limit

    def listed(self):
        """The values a verified write takes, when there is a list: the node's own <ValidValueSet>."""
        return list(self.valid_set or ())

    def inc_mode(self):
        if self.listed():
            return "ListIncrement"
        return "FixedIncrement" if self.has_inc() else "NoIncrement"

    def valid_values(self, bounded):
        if not bounded:  # the whole list needs no limits, which may not be available
            return self.listed()
        lo, hi = self.min(), self.max()
        return [x for x in self.listed() if lo <= x <= hi]

    def rep(self):
        return self.shown("representation") or "PureNumber"

    def display(self):
        """A float's display notation and precision."""
        precision = self.shown("precision")
        return self.shown("notation") or "Automatic", 6 if precision is None else precision

    def text(self, verify=False, ignore_cache=False):
        v = self.get(verify, ignore_cache)
        if self.is_float:  # as C prints it: a NaN keeps its sign
            if v != v:
                return "-nan" if math.copysign(1, v) < 0 else "nan"
            notation, precision = self.display()
            return "%.*{}".format({"Fixed": "f", "Scientific": "e"}.get(notation, "g")) % (precision, v)
        u = v & (2 ** 64 - 1)
        shown = {"HexNumber": lambda: "0x%x" % u, "Boolean": lambda: "true" if v else "false",
                 "IPV4Address": lambda: ".".join(str(u >> s & 0xFF) for s in (24, 16, 8, 0)),
                 "MACAddress": lambda: ":".join("%02x" % (u >> s & 0xFF) for s in (40, 32, 24, 16, 8, 0))}
        return shown.get(self.rep(), lambda: str(v))()

    def from_text(self, text, verify=True):
        shown = None if self.is_float else shown_value(self.rep(), text)
        if shown is not None:  # the representation's own form; plain numbers as for every integer
            return self.set(shown, verify)
        try:
            hexadecimal = text.lower().lstrip("+-").startswith("0x")
            if self.is_float:  # a C number parser reads hex floats too
                v = float.fromhex(text) if hexadecimal else float(text)
            else:
                v = int(text, 16 if hexadecimal else 10)
        except ValueError:
            raise Refused("text")
        self.set(v, verify)

    def props(self):
        limits = [("p" + tag if isinstance(x, Node) else tag, x.name if isinstance(x, Node) else x)
                  for tag, x in (("Min", self.lo), ("Max", self.hi), ("Inc", self.inc_given))]
        valid = ";".join(map(repr, self.valid_set)) if self.valid_set else None
        return limits + [("Unit", self.unit), ("Representation", self.representation), ("ValidValueSet", valid),
                         ("DisplayNotation", self.notation), ("DisplayPrecision", self.precision)] + super().props()


def shown_value(representation, text):
    """The value of an integer's text in its representation's own form (an address, true or false); None when the
    text is not in that form."""
    text = text.strip(" \t\r\n")
    if representation == "Boolean":
        return {"true": 1, "false": 0}.get(text)
    form = {"IPV4Address": r"([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+)",
            "MACAddress": ":".join([r"([0-9a-fA-F]{1,2})"] * 6)}.get(representation)
    parts = re.fullmatch(form, text) if form else None
    if not parts:
        return None
    base, v = 10 if representation == "IPV4Address" else 16, 0
    for part in parts.groups():
        if int(part, base) > 255:
            return None
        v = v << 8 | int(part, base)
    return v


class RegisterBlock:
    """Mixin: address, length, byte order, sign and access mode of a register kind."""
    port = True
    default_caching = "WriteThrough"

    def block(self, address, length, endian="LittleEndian", sign="Unsigned", mode="RW"):
        self.address, self.length, self.endian, self.sign, self.mode = address, length, endian, sign, mode
        self.offset = None  # a node whose value adds to the address (<pAddress>)

    def links(self):
        return super().links() + ([self.offset] if self.offset else [])

    def feeds(self):
        return super().feeds() + ([("pAddress", self.offset)] if self.offset else [])

    def own_access(self):
        return self.mode

    def addr(self):
        return self.address + (self.offset.get() if self.offset else 0)

    def span(self, n):
        at = self.addr()
        if at < 0 or at > PORT_SIZE or n > PORT_SIZE - at:
            raise Refused("outside the port")
        return at

    def raw(self):
        at = self.span(self.length)
        return bytes(self.model.mem[at:at + self.length])

    def put(self, data):
        at = self.span(len(data))
        self.model.mem[at:at + len(data)] = data

    def word(self):
        return int.from_bytes(self.raw(), "big" if self.endian == "BigEndian" else "little")

    def put_word(self, u):
        self.put(u.to_bytes(self.length, "big" if self.endian == "BigEndian" else "little"))

    def block_props(self):
        offset = [("pAddress", self.offset.name)] if self.offset else []
        return [("Address", hex(self.address))] + offset + [("Length", self.length), ("AccessMode", self.mode),
                ("pPort", "Device"), ("Sign", self.sign if self.kind in ("IntReg", "MaskedIntReg") else None),
                ("Endianess", self.endian if self.kind in ("IntReg", "MaskedIntReg", "FloatReg") else None)]


def signed(u, bits):
    return u - (1 << bits) if u >> (bits - 1) & 1 else u


def int_span(bits, sign):
    if sign == "Signed":
        return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return 0, min((1 << bits) - 1, INT64_MAX)


class IntReg(RegisterBlock, Number):
    kind = "IntReg"

    def __init__(self, name, address, length, endian, sign, mode, **kw):
        Number.__init__(self, name, **kw)
        self.block(address, length, endian, sign, mode)

    def natural(self):
        return int_span(8 * self.length, self.sign)

    def fetch(self, _):
        u = self.word()
        if self.sign == "Signed" or self.length == 8:
            return signed(u, 8 * self.length)
        return u

    def store(self, v, _verify):
        lo, hi = self.natural()
        if not lo <= v <= hi and deliberate("unverified-write-fits"):
            raise Refused("fit")
        self.put_word(v & ((1 << (8 * self.length)) - 1))

    def props(self):
        return self.block_props() + super().props()


class MaskedIntReg(RegisterBlock, Number):
    kind = "MaskedIntReg"

    def __init__(self, name, address, length, endian, sign, mode, lsb, msb, bit=False, **kw):
        Number.__init__(self, name, **kw)
        self.block(address, length, endian, sign, mode)
        self.lsb, self.msb, self.bit = lsb, msb, bit
        top = 8 * length - 1
        # big-endian bit numbers count from the register's most significant bit
        self.low = top - lsb if endian == "BigEndian" else lsb
        self.width = (lsb - msb if endian == "BigEndian" else msb - lsb) + 1

    def natural(self):
        return int_span(self.width, self.sign)

    def fetch(self, _):
        return self.field_of(self.word())

    def field_of(self, word):
        bits = (word >> self.low) & ((1 << self.width) - 1)
        return signed(bits, self.width) if self.sign == "Signed" or self.width == 64 else bits

    def siblings(self):
        return [n for n in self.model.nodes.values() if n is not self and n.kind == "MaskedIntReg" and
                (n.address, n.length, n.offset) == (self.address, self.length, self.offset)]

    def store(self, v, _verify):
        lo, hi = self.natural()
        if not lo <= v <= hi and deliberate("unverified-write-fits"):
            raise Refused("fit")
        if not readable(self.mode):
            raise Refused("a write-only register cannot be read-modified-written")
        mask = ((1 << self.width) - 1) << self.low
        fresh = self.word()
        word = (fresh & ~mask) | ((v << self.low) & mask)
        # the merge read shows what the device made of the other fields: a field whose cache the register
        # does not hold, before or after the write, drops it
        for n in self.siblings():
            if n.valid and (n.field_of(fresh) != n.cache or n.field_of(word) != n.cache):
                n.valid = False
                self.model.changed(n)
        self.put_word(word)

    def props(self):
        bits = [("Bit", self.lsb)] if self.bit else [("LSB", self.lsb), ("MSB", self.msb)]
        return self.block_props() + bits + super().props()


class FloatReg(RegisterBlock, Number):
    kind = "FloatReg"
    is_float = True
    default_caching = "WriteAround"

    def __init__(self, name, address, length, endian, mode, **kw):
        Number.__init__(self, name, **kw)
        self.block(address, length, endian, "Unsigned", mode)

    def natural(self):
        return (-FLT_MAX, FLT_MAX) if self.length == 4 else (-DBL_MAX, DBL_MAX)

    def fmt(self):
        return (">" if self.endian == "BigEndian" else "<") + ("f" if self.length == 4 else "d")

    def fetch(self, _):
        return struct.unpack(self.fmt(), self.raw())[0]

    def held(self, v):
        return struct.unpack(self.fmt(), struct.pack(self.fmt(), v))[0]

    def store(self, v, _verify):
        if self.length == 4 and math.isfinite(v) and abs(v) > FLT_MAX and deliberate("single-range"):
            raise Refused("single")
        self.put(struct.pack(self.fmt(), v))

    def props(self):
        return self.block_props() + super().props()


class Holder(Number):
    """Integer and Float: a number held by the node (<Value>) or read from another (<pValue>), whose
    limits and step it takes unless it states its own."""

    def __init__(self, name, value, target=None, **kw):
        super().__init__(name, **kw)
        self.value, self.target = value, target

    def links(self):
        return super().links() + ([self.target] if self.target else [])

    def own_access(self):
        return self.target.access() if self.target else "RW"

    def number(self, v):
        return float(v) if self.is_float else v

    # limits taken from the node read ask it as any caller would: one that is not available has none

    def min(self):
        return self.number(self.target.limits("min")) if self.lo is None and self.target else super().min()

    def max(self):
        return self.number(self.target.limits("max")) if self.hi is None and self.target else super().max()

    def inc(self):
        return self.number(self.target.limits("inc")) if self.inc_given is None and self.target else super().inc()

    def listed(self):
        """Without a list of its own, the node takes that of the node it reads: a write through it reaches it."""
        if self.valid_set or not self.target:
            return super().listed()
        return [self.number(x) for x in self.target.listed()]


class Integer(Holder):
    kind = "Integer"

    def __init__(self, name, value=0, target=None, **kw):
        super().__init__(name, value, target, **kw)

    def peek(self):
        return self.get()  # a gate is read as any node reads another: through its cache

    def fetch(self, ignore_cache):
        return self.target.get(False, ignore_cache) if self.target else self.value

    def store(self, v, verify):
        if self.target:
            self.target.set(v, verify)  # a verified write is verified at every node it reaches
        else:
            self.value = v

    def props(self):
        own = [("pValue", self.target.name)] if self.target else [("Value", self.value)]
        return own + [("pSelected", n.name) for n in getattr(self, "selected", ())] + super().props()


class Float(Holder):
    kind = "Float"
    is_float = True
    default_caching = "WriteAround"  # what is written may come back converted

    def caching_over(self, mode):
        return "NoCache" if mode == "NoCache" else "WriteAround"

    def __init__(self, name, value=0.0, target=None, **kw):
        super().__init__(name, value, target, **kw)

    def has_inc(self):
        if self.inc_given is not None or self.target is None:
            return self.inc_given is not None
        return self.target.has_inc()

    def origin(self):
        # the step of the node it reads counts on that node's own grid, through any chain; a step of its own from
        # its own minimum
        if self.target and self.inc_given is None:
            return self.target.origin()
        return self.min() if self.target and not self.target.is_float else super().origin()

    def fetch(self, ignore_cache):
        return float(self.target.get(False, ignore_cache)) if self.target else self.value

    def held(self, v):
        return self.target.held(v) if self.target and self.target.is_float else v

    def store(self, v, verify):
        if not self.target or self.target.is_float:
            return self.target.set(v, verify) if self.target else setattr(self, "value", v)
        if not (-2.0 ** 63 <= v < 2.0 ** 63 and v == math.trunc(v)) and deliberate("float-to-integer-fraction"):
            raise Refused("fraction")
        self.target.set(int(v), verify)

    def props(self):
        own = [("pValue", self.target.name)] if self.target else [("Value", repr(self.value))]
        return own + super().props()


class Boolean(Node):
    kind = "Boolean"

    def __init__(self, name, value=False, target=None, on=None, off=None, **kw):
        super().__init__(name, **kw)
        self.value, self.target, self.on, self.off = value, target, on, off

    def links(self):
        return [self.target] if self.target else []

    def own_access(self):
        return self.target.access() if self.target else "RW"

    def get(self, verify=False, ignore_cache=False):
        self.require(readable)
        if verify:
            self.verify_place()

        def fetch():
            if not self.target:
                return self.value
            raw = self.target.get(verify, ignore_cache)
            if raw in (self.on_value(), self.off_value()):
                return raw == self.on_value()
            raise Refused("neither on nor off")
        return self.cached_read(ignore_cache, fetch)

    def on_value(self):
        return 1 if self.on is None else self.on

    def off_value(self):
        return 0 if self.off is None else self.off

    def set(self, v, verify=True):
        self.require(writable)
        if verify:
            self.verify_place()

        def store(b):
            if self.target:
                self.target.set(self.on_value() if b else self.off_value(), verify)
            else:
                self.value = b
        self.cached_write(bool(v), store)

    def text(self, verify=False, ignore_cache=False):
        return "1" if self.get(verify, ignore_cache) else "0"

    def from_text(self, text, verify=True):
        names = {"Yes": True, "No": False, "true": True, "false": False, "1": True, "0": False}
        if text not in names:
            raise Refused("text")
        self.set(names[text], verify)

    def props(self):
        own = [("pValue", self.target.name)] if self.target else [("Value", int(self.value))]
        return own + [("OnValue", self.on), ("OffValue", self.off)] + super().props()


class Command(Node):
    kind = "Command"

    def __init__(self, name, target, command_value=None, **kw):
        super().__init__(name, **kw)
        self.target, self.command_value = target, command_value
        self.pending = False  # executed and not yet seen done

    def links(self):
        return [self.target] + ([self.command_value] if isinstance(self.command_value, Node) else [])

    def feeds(self):
        code = self.command_value
        return super().feeds() + ([("pCommandValue", code)] if isinstance(code, Node) else [])

    def own_access(self):
        return self.target.access()

    def value(self):
        if isinstance(self.command_value, Node):
            return self.command_value.get()
        return 1 if self.command_value is None else self.command_value

    def execute(self, verify=False):
        self.require(writable)
        self.target.set(self.value(), verify)
        self.pending = True
        self.model.changed(self)

    def is_done(self, verify=True):
        if self.access() == "NI":
            raise Refused("not implemented")
        if not self.pending:
            return True
        # a register the device never shows back cannot be watched: done once Execute returns
        if readable(self.access()) and self.target.get(verify, True) == self.value():
            return False
        self.pending = False
        return True

    def text(self, verify=False, ignore_cache=False):
        self.require(readable)
        return "0" if self.is_done(verify) else "1"

    def props(self):
        code = self.command_value
        code = ("pCommandValue", code.name) if isinstance(code, Node) else ("CommandValue", code)
        return [("pValue", self.target.name), code] + super().props()


class String(Node):
    kind = "String"

    def __init__(self, name, value="", max_length=None, **kw):
        super().__init__(name, **kw)
        self.value, self.max_length_given = value, max_length
        self.described = len(value.encode())  # a described value longer than MaxLength widens it

    def max_length(self):
        if self.max_length_given is None and deliberate("string-own-max-length"):
            return max(4096, self.described)
        return max(self.max_length_given, self.described)

    def limit(self):
        self.require_available()
        return self.max_length()

    def get(self, verify=False, ignore_cache=False):
        self.require(readable)
        if verify:
            self.verify_place()
        return self.cached_read(ignore_cache, self.fetch)

    def fetch(self):
        return self.value

    def set(self, text, verify=True):
        self.require(writable)
        if len(text.encode()) > self.max_length() and deliberate("string-too-long"):
            raise Refused("too long")
        if verify:
            self.verify_place()
        self.cached_write(text, self.store)

    def store(self, text):
        self.value = text

    def text(self, verify=False, ignore_cache=False):
        return self.get(verify, ignore_cache)

    def from_text(self, text, verify=True):
        self.set(text, verify)

    def props(self):
        return [("Value", self.value), ("MaxLength", self.max_length_given)] + super().props()


class StringReg(RegisterBlock, String):
    kind = "StringReg"

    def __init__(self, name, address, length, mode, **kw):
        String.__init__(self, name, **kw)
        self.block(address, length, mode=mode)

    def max_length(self):
        return self.length

    def fetch(self):
        return self.raw().split(b"\0", 1)[0].decode("utf-8", "ignore")  # as the module decodes texts

    def store(self, text):
        self.put(text.encode().ljust(self.length, b"\0"))

    def props(self):
        return self.block_props() + Node.props(self)


class Register(RegisterBlock, Node):
    kind = "Register"

    def __init__(self, name, address, length, mode, **kw):
        Node.__init__(self, name, **kw)
        self.block(address, length, mode=mode)

    def get(self, verify=False, ignore_cache=False):
        self.require(readable)
        if verify:
            self.verify_place()
        return self.cached_read(ignore_cache, self.raw)

    def set(self, data, verify=True):
        self.require(writable)
        if len(data) > self.length:
            raise Refused("too long")
        if verify:
            self.verify_place()
        if len(data) == self.length:
            return self.cached_write(bytes(data), self.put)
        self.put(data)
        self.valid = False
        self.model.changed(self)

    def text(self, verify=False, ignore_cache=False):
        return "0x" + self.get(verify, ignore_cache).hex()

    def from_text(self, text, verify=True):
        digits = text[2:] if text[:2] in ("0x", "0X") else text
        if len(digits) % 2 or any(c not in "0123456789abcdefABCDEF" for c in digits):
            raise Refused("text")
        self.set(bytes.fromhex(digits), verify)

    def props(self):
        return self.block_props() + super().props()


class Entry(Node):
    kind = "EnumEntry"

    def __init__(self, name, value, symbolic=None, **kw):
        super().__init__(name, **kw)
        self.value = value
        self.attribute = name.split("_", 2)[2]  # its Name: the node is EnumEntry_<enumeration>_<Name>
        self.symbolic_given = symbolic  # <Symbolic>
        self.symbolic = symbolic or self.attribute

    def own_access(self):
        return "RO"

    def display_name(self):
        return self.symbolic if self.display_name_given is None else self.display_name_given

    def available(self):
        return self.access() not in ("NI", "NA")

    def text(self, verify=False, ignore_cache=False):
        self.require(readable)
        return self.symbolic

    def xml(self):
        own = [("Value", self.value), ("Symbolic", self.symbolic_given)]
        return xml_element("EnumEntry", self.attribute, own + Node.props(self))


class Enumeration(Node):
    kind = "Enumeration"

    def __init__(self, name, entries, value=None, target=None, **kw):
        super().__init__(name, **kw)
        self.entries, self.target = entries, target
        self.value = entries[0].value if value is None else value
        self.value_given = value

    def links(self):
        return self.entries + ([self.target] if self.target else [])

    def own_access(self):
        own = self.target.access() if self.target else "RW"
        if any(e.available() for e in self.entries):
            return own
        return restrict(own, "NA" if any(e.access() != "NI" for e in self.entries) else "NI")

    def entry(self, v):
        return next((e for e in self.entries if e.value == v), None)

    def get(self, verify=False, ignore_cache=False):
        self.require(readable)
        if verify:
            self.verify_place()
        v = self.cached_read(ignore_cache,
                             lambda: self.target.get(verify, ignore_cache) if self.target else self.value)
        if verify and not (self.entry(v) and self.entry(v).available()):
            raise Refused("no entry, or one not available")
        return v

    def set(self, v, verify=True):
        self.require(writable)
        e = self.entry(v)
        if not e and deliberate("enumeration-unknown-value"):
            raise Refused("no entry")
        if e.access() == "NI" or (verify and not e.available()):
            raise Refused("entry")
        if verify:
            self.verify_place()

        def store(x):
            if self.target:
                self.target.set(x, verify)
            else:
                self.value = x
        self.cached_write(v, store)

    def text(self, verify=False, ignore_cache=False):
        e = self.entry(self.get(verify, ignore_cache))
        if not e:
            raise Refused("no entry")
        return e.symbolic

    def from_text(self, text, verify=True):
        e = next((e for e in self.entries if e.symbolic == text), None)
        if not e:
            raise Refused("no entry")
        self.set(e.value, verify)

    def props(self):
        own = [("pValue", self.target.name)] if self.target else [("Value", self.value_given)]
        return own + super().props()

    def xml(self):
        return xml_element("Enumeration", self.name, self.props() + [("Entries", "".join(e.xml() for e in self.entries))])


class Category(Node):
    kind = "Category"

    def __init__(self, name, features):
        super().__init__(name)
        self.features = features

    def own_access(self):
        # none of its features implemented, or none at all: nothing to show
        return "RO" if any(f.access() != "NI" for f in self.features) else "NI"

    def text(self, verify=False, ignore_cache=False):
        self.require(readable)
        return self.name

    def visibility(self):
        """As visible as its most visible feature, whatever it states; without features, as it states (Invisible
        when it states nothing)."""
        if not self.features:
            return self.visibility_given or "Invisible"
        return min((f.visibility() for f in self.features), key=VISIBILITIES.index)

    def props(self):
        return [("pFeature", f.name) for f in self.features] + super().props()


class Plain(Node):
    """A <Node>: a description without a value."""


def xml_of(model):
    parts = []
    for n in model.nodes.values():
        if isinstance(n, Entry):
            continue
        parts.append(n.xml() if hasattr(n, "xml") else xml_element(n.kind, n.name, n.props()))
    return (ROOT + '<Port Name="Device"/>' + "".join(parts) + "</RegisterDescription>").encode()


# The root attributes the reference's schema asks for; the engine ignores them.
ROOT = ('<RegisterDescription ModelName="Model" VendorName="Pelkora" StandardNameSpace="None" SchemaMajorVersion="1" '
        'SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" '
        'ProductGuid="6c0d2bd4-52b1-4c1e-9b39-4fd0d7b1a001" VersionGuid="6c0d2bd4-52b1-4c1e-9b39-4fd0d7b1a002" '
        'xmlns="http://www.genicam.org/GenApi/Version_1_1">')


# ---- feature sets ---------------------------------------------------------------------------------------------

class Builder:
    """Makes the nodes of one feature set, each register in a slot of its own."""

    def __init__(self, rng):
        self.rng, self.model, self.slot = rng, Model(), 0
        self.gates = [self.model.add(Integer(f"Gate{i}", value=1)) for i in range(3)]

    def address(self):
        self.slot += 1
        return BASE + SLOT * (self.slot - 1)

    def name(self, kind):
        return f"{kind}{len(self.model.nodes)}"

    def extras(self, gated=True):
        rng, kw = self.rng, {}
        if gated and rng.random() < 0.4:
            kw["gates"] = {rng.choice(["pIsImplemented", "pIsAvailable", "pIsLocked"]): rng.choice(self.gates)}
        if rng.random() < 0.25:
            kw["cachable"] = rng.choice(["NoCache", "WriteThrough", "WriteAround"])
        if rng.random() < 0.15:
            kw["invalidator"] = rng.choice(self.gates)
        if rng.random() < 0.1:
            kw["imposed"] = rng.choice(["RO", "WO", "RW", "NA"])
        return kw

    def int_limits(self, lo, hi):
        rng, kw = self.rng, {}
        if rng.random() < 0.4:
            kw["lo"] = rng.randint(lo, min(hi, lo + 50))
        if rng.random() < 0.4:
            kw["hi"] = rng.randint(max(kw.get("lo", lo), hi - 50), hi)
        if rng.random() < 0.4:
            kw["inc"] = rng.choice([1, 2, 3, 4, 16])
        if rng.random() < 0.2:
            kw["representation"] = rng.choice(["HexNumber", "PureNumber", "Linear"])
        if rng.random() < 0.15:
            values = range(max(lo, -20), min(hi, 40) + 1)
            kw["valid"] = rng.sample(values, min(3, len(values)))
        return kw

    def int_reg(self, length=None, mode=None, plain=False, sign=None, endian=None, **over):
        rng = self.rng
        length = length or rng.randint(1, 8)
        sign = sign or rng.choice(["Signed", "Unsigned"])
        endian = endian or rng.choice(["LittleEndian", "BigEndian"])
        kw = {} if plain else dict(self.int_limits(*int_span(8 * length, sign)), **self.extras())
        kw.update(over)
        reg = self.model.add(IntReg(self.name("IntReg"), self.address(), length, endian, sign,
                                    mode or rng.choice(["RW", "RW", "RO", "WO"]), **kw))
        if not plain and rng.random() < 0.2:  # <Address> plus <pAddress>: the two add up
            reg.offset = self.model.add(Integer(self.name("Offset"), value=rng.choice([0, 4, 8]), hi=8))
        return reg

    def masked_group(self, length=None, endian=None):
        rng = self.rng
        length, endian = length or rng.randint(1, 8), endian or rng.choice(["LittleEndian", "BigEndian"])
        mode = rng.choice(["RW", "RW", "RW", "RO", "WO"])
        address, top, low, out = self.address(), 8 * length - 1, 0, []
        while low <= top and len(out) < 3:
            width = rng.randint(1, min(16, top - low + 1))
            lo, hi = low, low + width - 1
            lsb, msb = (top - lo, top - hi) if endian == "BigEndian" else (lo, hi)
            sign = rng.choice(["Signed", "Unsigned"])
            out.append(self.model.add(MaskedIntReg(self.name("Masked"), address, length, endian, sign, mode,
                                                   lsb, msb, bit=width == 1 and rng.random() < 0.5,
                                                   **self.extras())))
            low = hi + 1 + rng.randint(0, 3)
        return out

    def float_reg(self, length=None, endian=None):
        rng = self.rng
        kw = self.extras()
        if rng.random() < 0.3:
            kw["lo"], kw["hi"] = -100.0, 100.0
        if rng.random() < 0.3:
            kw["inc"] = rng.choice([0.25, 0.5, 2.0])
        return self.model.add(FloatReg(self.name("FloatReg"), self.address(), length or rng.choice([4, 8]),
                                       endian or rng.choice(["LittleEndian", "BigEndian"]),
                                       rng.choice(["RW", "RW", "RO", "WO"]), **kw))

    def held_integer(self):
        kw = dict(self.int_limits(-1000, 1000), **self.extras())
        for key in ("lo", "hi", "inc"):
            if self.rng.random() < 0.2:  # the limit read from a node of its own (pMin, pMax, pInc)
                value = {"lo": -20, "hi": 900, "inc": self.rng.choice([1, 3])}[key]
                kw[key] = self.model.add(Integer(self.name("Limit"), value=value))
        return self.model.add(Integer(self.name("Integer"), value=self.rng.randint(0, 10), **kw))

    def integer(self):
        if self.rng.random() < 0.5:
            return self.held_integer()
        # over a register, a bit field, or an Integer whose limits a verified write through it meets as well
        through = self.rng.random()
        target = self.int_reg() if through < 0.7 else self.rng.choice(self.masked_group()) if through < 0.9 else \
            self.held_integer()
        kw = self.int_limits(*target.natural()) if self.rng.random() < 0.3 else {}
        return self.model.add(Integer(self.name("Integer"), target=target, **dict(kw, **self.extras())))

    def held_float(self):
        rng = self.rng
        kw = self.extras()
        if rng.random() < 0.5:
            kw["inc"] = rng.choice([0.25, 0.5, 1.5])
        if rng.random() < 0.4:
            kw["lo"], kw["hi"] = -10.0, 1000.0
        if rng.random() < 0.15:
            kw["valid"] = [0.5, -20.0, 2.25]
        return self.model.add(Float(self.name("Float"), value=1.5, **kw))

    def float(self):
        rng = self.rng
        if rng.random() < 0.5:
            return self.held_float()
        through, kw = rng.random(), self.extras()
        if through < 0.85:
            target = self.int_reg(length=rng.randint(1, 4)) if through < 0.5 else self.float_reg()
        else:  # a node with limits of its own, under limits wider than them
            target = self.held_integer() if rng.random() < 0.5 else self.held_float()
            kw["lo"], kw["hi"] = -2000.0, 2000.0
        f = self.model.add(Float(self.name("Float"), target=target, **kw))
        if rng.random() < 0.5:
            f.notation = rng.choice(["Automatic", "Fixed", "Scientific"])
            f.precision = rng.choice([None, 0, 3, 17])
        return f

    def boolean(self):
        if self.rng.random() < 0.4:
            return self.model.add(Boolean(self.name("Boolean"), value=self.rng.random() < 0.5, **self.extras()))
        on, off = self.rng.choice([(None, None), (5, 2), (0, 1)])
        target = self.int_reg(length=self.rng.randint(1, 2), mode=self.rng.choice(["RW", "RW", "RO"]),
                              plain=self.rng.random() < 0.7)
        return self.model.add(Boolean(self.name("Boolean"), target=target, on=on, off=off, **self.extras()))

    def command(self):
        target = self.int_reg(length=4, mode=self.rng.choice(["WO", "RW"]), plain=self.rng.random() < 0.7)
        return self.model.add(Command(self.name("Command"), target, self.rng.choice([None, 1, 7]),
                                      **self.extras()))

    def string(self):
        rng = self.rng
        if rng.random() < 0.5:
            return self.model.add(String(self.name("String"), value=rng.choice(["", "abc", "camera"]),
                                         max_length=rng.choice([None, 4, 8, 16]), **self.extras()))
        return self.model.add(StringReg(self.name("StringReg"), self.address(), rng.randint(1, 16),
                                        rng.choice(["RW", "RO", "WO"]), **self.extras()))

    def register(self):
        return self.model.add(Register(self.name("Register"), self.address(), self.rng.randint(1, 16),
                                       self.rng.choice(["RW", "RO", "WO"]), **self.extras()))

    def enumeration(self):
        rng = self.rng
        name = self.name("Enumeration")
        values = sorted(rng.sample(range(0, 10), rng.randint(1, 4)))
        entries = [self.model.add(Entry(f"EnumEntry_{name}_E{v}", v, **self.extras())) for v in values]
        if rng.random() < 0.5:
            return self.model.add(Enumeration(name, entries, value=rng.choice([None, values[-1]]),
                                              **self.extras()))
        target = self.int_reg(length=1, mode="RW", plain=self.rng.random() < 0.7)
        return self.model.add(Enumeration(name, entries, target=target, **self.extras()))

    def views(self, length=None, mode=None, plain=None, on_off=None, endian=None):
        """An Integer, a Float, a Boolean and an Enumeration over one register: what one read of the device
        finds, every view of it must answer."""
        rng = self.rng
        reg = self.int_reg(length=length or rng.randint(1, 2), mode=mode or rng.choice(["RW", "RW", "RO"]),
                           plain=rng.random() < 0.7 if plain is None else plain, sign="Unsigned", endian=endian)
        on, off = on_off or rng.choice([(None, None), (5, 2)])
        name = self.name("Enumeration")
        entries = [self.model.add(Entry(f"EnumEntry_{name}_E{v}", v)) for v in (0, 1, 2, 5)]
        return [reg, self.model.add(Integer(self.name("Integer"), target=reg)),
                self.model.add(Float(self.name("Float"), target=reg)),
                self.model.add(Boolean(self.name("Boolean"), target=reg, on=on, off=off)),
                self.model.add(Enumeration(name, entries, target=reg))]

    def category(self, features):
        return self.model.add(Category(self.name("Category"), features))

    KINDS = ["int_reg", "masked_group", "float_reg", "integer", "float", "boolean", "command", "string",
             "register", "enumeration"]


def as_list(made):
    return made if isinstance(made, list) else [made]


def random_set(seed):
    b = Builder(random.Random(seed))
    made = []
    for _ in range(b.rng.randint(1, 6)):
        made += as_list(getattr(b, b.rng.choice(Builder.KINDS))())
    if b.rng.random() < 0.3:  # a selector: changing it changes what the selected features show
        selector = b.model.add(Integer(b.name("Selector"), value=0))
        selector.selected = b.rng.sample(made, b.rng.randint(1, len(made)))
        made.append(selector)
    b.category(made)
    return b


def template_set(kind, seed, **shape):
    b = Builder(random.Random(seed))
    b.category(as_list(getattr(b, kind)(**shape)))
    return b


DEVICE_SIDE = "DeviceSide"  # the register through which the device changes the others behind their back


# ---- running both ----------------------------------------------------------------------------------------------

def outcome(call):
    try:
        return ("ok", call())
    except Refused:
        return ("raised", "PyZtError")
    except Exception as e:  # noqa: BLE001 — any other error is compared by its type
        return ("raised", type(e).__name__)


def comparable(x):
    """NaN equals NaN here: a NaN read back is the same outcome on both sides."""
    if isinstance(x, float) and x != x:
        return "NaN"
    return tuple(comparable(y) for y in x) if isinstance(x, tuple) else x


# ---- the reference ------------------------------------------------------------------------------------------------
# The open standard's reference GenApi (the genicam package), where it is installed, is a second oracle: it loads
# the same XML over a copy of the port memory of its own, takes the same operations, and after each is compared with
# the engine. It runs only feature sets that its schema takes (schema_only). Where the engine departs from it on
# purpose, the comparison names a row of REFERENCE_ROWS, which docs/genapi-engine.md holds too; a step where the
# engine departs from GenApi itself (a DELIBERATE row) leaves the reference behind for the rest of the set.

try:
    from genicam import genapi as reference
    REFERENCE_MISSING = None
except Exception as e:  # noqa: BLE001 — whatever keeps it from loading is the reason the comparison is skipped
    reference, REFERENCE_MISSING = None, f"the reference GenApi (genicam) does not load here: {type(e).__name__}: {e}"

# Where the engine departs from the reference on purpose: row -> reason. Each row of REFERENCE_DEPARTURES says
# which outcomes it covers, and whether the two may go on being compared afterwards (a write that one side
# took and the other refused leaves them apart).
REFERENCE_ROWS = {
    "cache-valid": "`IsValueCacheValid` says whether the node holds the value its next read returns without "
                   "asking further; the reference keeps that state its own way per kind (a Boolean, Enumeration "
                   "or String holding its own value always shows a valid cache, a register or string register "
                   "never, a node read as another's gate or limit keeps none)",
    "port-write": "a raw `IPort::Write` drops the caches of the nodes over that port: what they cached may be "
                  "what was overwritten; the reference keeps serving the old values",
    "unverified-write-access": "a write to a node that is not writable is refused, verified or not; the reference "
                               "checks the access mode only when verifying, and writes a locked or read-only node",
    "integer-text": "an integer's text must be a whole integer: \"1.5\" is refused, where the reference reads its "
                    "leading digits and writes 1",
    "float-text-hex": "a float's text is read as C reads numbers, so \"0x1f\" is 31; the reference reads no hex",
    "boolean-text": "a boolean also takes `Yes` and `No` as texts, as descriptions write booleans",
    "verified-nan": "a verified read of a float holding NaN is refused: NaN is in no range",
    "verified-read-step": "a verified read checks the range only; the reference also refuses a value off the "
                          "increment, which the device may well hold",
    "string-register-not-utf8": "a string register's text leaves out the bytes that are not UTF-8, as the module "
                                "decodes every text; the reference's binding refuses to read it",
    "string-register-max-length": "a string register's maximum length is its length; the reference gives less",
    "entry-text": "an entry's text is its symbolic name, as an enumeration's text is; the reference gives its "
                  "value",
    "float-verify-step": "a verified float write off the increment is refused, as an integer's is: the steps count "
                         "from the node's minimum, except that a Float without an `<Inc>` of its own steps on the "
                         "grid of the node it reads, so it takes what that node takes; the reference "
                         "checks no float increment, and moves a value written to a Float over an integer to the "
                         "integer's nearest step",
    "integer-step-arithmetic": "steps count from the minimum in exact arithmetic; the reference's 64-bit "
                               "arithmetic wraps around when the value and the minimum lie far apart, and then "
                               "refuses values on the step or takes values off it",
    "masked-imposed-write-only": "a bit field made write-only is still merged into its register, which can be "
                                 "read; the reference refuses to write it",
    "absent-limits": "a node that is not available or not implemented has no limits to tell (`AccessException`); "
                     "the reference tells them",
    "current-entry-none": "an enumeration whose value no entry has has no current entry (None); the reference "
                          "throws",
    "valid-values-order": "valid values come in the order the description gives; the reference sorts them",
    "device-change-unseen": "after the device changes a register by itself, a read answers from the cache until a "
                            "read past the cache finds the change, and from then on the nodes reading the register "
                            "through `<pValue>` answer it; another register or bit field over the same bytes keeps "
                            "the value it cached until a read past its own cache (or, for a bit field, a write of a "
                            "field beside it) finds the change. The reference keeps a cache of the register's bytes "
                            "that overlapping registers share and that its verified reads answer from too, and makes "
                            "the nodes depending on a node read past the cache read the device again, whatever that "
                            "read found, so until both have read the change they answer different values. A bit "
                            "field written then is merged into the register as the device holds it, and the other "
                            "fields of the register drop a cached value it no longer holds; the reference merges it "
                            "into what it read last",
    "valid-value-set": "a verified write takes only the values of the `<ValidValueSet>`, which sets the increment "
                       "mode to a list: the node's own, else that of the integer it reads through `<pValue>`; the "
                       "reference checks the increment and ignores the set",
    "nonpositive-inc": "an increment that reads 0 or less is refused where it is used (`GetInc`, and a verified "
                       "write that checks the step): an increment must be larger than 0; the reference returns it "
                       "from `GetInc`, refuses verified integer reads as well as writes (\"Increment must be larger "
                       "than 0\"), and takes verified float writes",
    "float-register-single": "a 4-byte FloatReg that keeps what is written keeps the single-precision value the "
                             "register holds; the reference keeps the double written and answers it from the cache, "
                             "a value the register does not hold",
    "float-text-out-of-range": "a float's text shows the value it holds, in range or not; the reference shows a value "
                               "outside the range as another one (-11 under a minimum of -10 as \"-10.5\")",
    "float-over-integer-step": "a Float over an integer writes the whole number it is given, off the integer's step "
                               "or not when unverified; the reference moves it to the nearest step (9001 over a "
                               "minimum of 8 and a step of 1024 becomes 9224)",
    "representation-text-number": "an integer shown as an IPv4 or MAC address or as a boolean also takes a plain "
                                  "decimal or 0x hex text, as every integer does; the reference takes only the "
                                  "representation's own form (\"10.0.0.1\", \"00:11:22:33:44:55\", \"true\")",
    "category-access": "a category none of whose features is implemented (or that has none) is not implemented (its "
                       "text cannot be read), and is again once one is; the reference keeps the mode it told first, "
                       "whatever its features become",
}
reference_reached = set()

INTEGER_KINDS = ("Integer", "IntReg", "MaskedIntReg")
WRITES = ("set_value", "set_int_value", "from_string", "execute", "impose_access_mode")


def _text_arg(args):
    return args[0] if args and isinstance(args[0], str) else ""


def far_apart(m, args):
    """Whether a verified integer write may take 64-bit step arithmetic past its end: the minimum is the
    lowest integer or read from a node (which may hold anything), the step is read from a node, or the value
    is near an end. A write through `<pValue>` is verified at the node it reaches too, with that node's limits."""
    target = getattr(m, "target", None)
    if isinstance(target, Node) and target.kind in INTEGER_KINDS and far_apart(target, args):
        return True
    lowest = m.lo is None and target is None and m.natural()[0] == INT64_MIN
    return lowest or isinstance(m.lo, Node) or isinstance(m.inc_given, Node) or \
        any(isinstance(x, int) and not isinstance(x, bool) and abs(x) >= 1 << 62 for x in args)


VALUE_READS = ("value", "get_value", "get_int_value", "to_string", "current_entry")


def _verified_read(attr, args):
    return attr in ("get_value", "to_string", "get_int_value") and bool(args) and bool(args[0])


def quietly(m, call):
    """call's outcome, leaving the model's caches as they were: the engine did not see them touched."""
    saved = {n: (n.valid, n.cache) for n in m.model.nodes.values()}
    try:
        return outcome(call)
    finally:
        for n, (valid, cache) in saved.items():
            n.valid, n.cache = valid, cache


def chain(m):
    """m and the nodes its value is read through (pValue)."""
    while m is not None:
        yield m
        m = getattr(m, "target", None)


def write_only_field(m):
    return any(n.kind == "MaskedIntReg" and not readable(n.access()) for n in chain(m))


def _number(x):
    try:
        return float(x)
    except (TypeError, ValueError):
        return None


def _single(x):
    return struct.unpack("<f", struct.pack("<f", x))[0] if x is not None and abs(x) <= FLT_MAX else None


def off_integer_step(m, args):
    """Whether a value written to a Float over an integer lies off the integer's step."""
    x = _number(args[0]) if args else None
    if x is None or not math.isfinite(x) or x != math.trunc(x) or not isinstance(m.target, Number) or \
            m.target.is_float:
        return False
    lo, inc = quietly(m, m.target.min), quietly(m, m.target.inc)
    return lo[0] == inc[0] == "ok" and inc[1] > 0 and (int(x) - lo[1]) % inc[1] != 0


def step_read(m):
    """The increment m's step checks use, as read: a node giving it may hold 0 or less. None when it cannot be
    read or there is none."""
    while m.inc_given is None and isinstance(getattr(m, "target", None), Number):
        m = m.target
    if not isinstance(m.inc_given, Node):
        return m.inc_given if m.inc_given is not None or m.is_float else 1
    x = quietly(m, m.inc_given.get)
    return x[1] if x[0] == "ok" else None


def nonpositive_step(m):
    x = step_read(m)
    return x is not None and x <= 0


def kills_the_reference(attr, m):
    """Whether the call would kill the reference: a write to a Float moves the value to the step of the integer
    under it, and divides by that step, which may read 0 (SIGFPE); a step below 0 gives values of no use."""
    return attr in ("set_value", "from_string") and any(
        n.kind == "Float" and isinstance(n.target, Number) and not n.target.is_float and nonpositive_step(n.target)
        for n in chain(m))


def outside_limits(m, text):
    x, lo, hi = _number(text), quietly(m, m.min), quietly(m, m.max)
    return x is not None and lo[0] == hi[0] == "ok" and not lo[1] <= x <= hi[1]


# (row, applies(attr, kind, engine, ref, args, model node), the two go on being compared afterwards). A row
# applies where the outcomes differ, except those of SAME_OUTCOME_ROWS.
REFERENCE_DEPARTURES = [
    ("cache-valid", lambda a, k, e, r, args, m: a == "is_value_cache_valid", True),
    ("unverified-write-access", lambda a, k, e, r, args, m: a in ("set_value", "set_int_value", "execute") and
     e[0] == "raised" and r[0] == "ok" and not (args[-1] if a != "execute" else args and args[0]) and
     not writable(m.access()), False),
    ("integer-text", lambda a, k, e, r, args, m: a == "from_string" and k in INTEGER_KINDS and e[0] == "raised" and
     "." in _text_arg(args), False),
    ("representation-text-number", lambda a, k, e, r, args, m: a == "from_string" and k in INTEGER_KINDS and
     m.rep() in ("IPV4Address", "MACAddress", "Boolean") and e[0] == "ok" and r[0] == "raised", False),
    ("float-text-hex", lambda a, k, e, r, args, m: a == "from_string" and k in ("Float", "FloatReg") and
     "0x" in _text_arg(args).lower(), False),
    ("boolean-text", lambda a, k, e, r, args, m: a == "from_string" and k == "Boolean" and
     _text_arg(args) in ("Yes", "No") and e[0] == "ok", False),
    ("verified-nan", lambda a, k, e, r, args, m: _verified_read(a, args) and e[0] == "raised" and
     r in (("ok", "NaN"), ("ok", "nan"), ("ok", "-nan")), True),
    ("nonpositive-inc", lambda a, k, e, r, args, m: isinstance(m, Number) and nonpositive_step(m) and
     ((a == "inc" and e[0] == "raised" and r[0] == "ok") or (_verified_read(a, args) and e[0] == "ok" and
                                                             r[0] == "raised") or
      (a in ("set_value", "from_string") and k in ("Float", "FloatReg") and e[0] == "raised" and r[0] == "ok")), True),
    ("valid-value-set", lambda a, k, e, r, args, m: a in ("set_value", "from_string") and
     k in INTEGER_KINDS + ("Float",) and bool(m.listed()), False),
    ("verified-read-step", lambda a, k, e, r, args, m: _verified_read(a, args) and e[0] == "ok" and
     r[0] == "raised" and k in INTEGER_KINDS + ("Float", "FloatReg"), True),
    ("string-register-not-utf8", lambda a, k, e, r, args, m: k == "StringReg" and
     a in ("value", "get_value", "to_string") and e[0] == "ok" and r[0] == "raised", True),
    ("string-register-max-length", lambda a, k, e, r, args, m: k == "StringReg" and a == "max_length", True),
    ("entry-text", lambda a, k, e, r, args, m: k == "EnumEntry" and a == "to_string" and e[0] == r[0] == "ok",
     True),
    ("float-verify-step", lambda a, k, e, r, args, m: a in ("set_value", "from_string") and
     k in ("Float", "FloatReg") and e[0] == "raised" and r[0] == "ok", False),
    ("integer-step-arithmetic", lambda a, k, e, r, args, m: a in WRITES and k in INTEGER_KINDS and e[0] != r[0] and
     far_apart(m, args), False),
    ("masked-imposed-write-only", lambda a, k, e, r, args, m: a in WRITES and e[0] == "ok" and r[0] == "raised" and
     write_only_field(m), False),
    ("absent-limits", lambda a, k, e, r, args, m: a in ("min", "max", "inc", "max_length") and e[0] == "raised" and
     r[0] == "ok" and m.access() in ("NI", "NA"), True),
    ("current-entry-none", lambda a, k, e, r, args, m: a == "current_entry" and e == ("ok", None) and
     r[0] == "raised", True),
    ("valid-values-order", lambda a, k, e, r, args, m: a == "get_valid_values" and e[0] == r[0] == "ok" and
     sorted(e[1]) == sorted(r[1]), True),
    ("device-change-unseen", lambda a, k, e, r, args, m: a in VALUE_READS and m.model.unseen, False),
    ("float-register-single", lambda a, k, e, r, args, m: a in VALUE_READS and k in ("Float", "FloatReg") and
     e[0] == r[0] == "ok" and _number(e[1]) is not None and _number(e[1]) == _single(_number(r[1])), True),
    ("float-text-out-of-range", lambda a, k, e, r, args, m: a == "to_string" and k in ("Float", "FloatReg") and
     e[0] == r[0] == "ok" and outside_limits(m, e[1]), True),
    ("float-over-integer-step", lambda a, k, e, r, args, m: a in ("set_value", "from_string") and k == "Float" and
     off_integer_step(m, args), False),
    ("category-access", lambda a, k, e, r, args, m: k == "Category" and
     ((a == "access_mode" and e[0] == r[0] == "ok") or (a == "to_string" and e[0] == "raised" and m.access() == "NI")),
     True),
]
# Rows that apply where the outcomes agree: the call writes another value on each side.
SAME_OUTCOME_ROWS = ("float-text-hex", "float-over-integer-step")


def schema_only(builder):
    """Drops what the reference's schema refuses but the engine takes: <Cachable> on kinds without a register,
    limits and valid-value sets on register kinds, a valid-value set on a Float, <MaxLength> on a String,
    an imposed NA, an invalidator or an imposed access mode on an entry; and states what it asks for that the engine takes as
    given: a command value, an enumeration's first value."""
    for n in builder.model.nodes.values():
        if n.described_imposed == "NA" or n.kind == "EnumEntry":
            n.described_imposed = None
        if n.kind == "EnumEntry":
            n.invalidator = None
        if n.kind == "Command" and n.command_value is None:
            n.command_value = 1
        if n.kind == "Enumeration" and n.target is None and n.value_given is None:
            n.value_given = n.entries[0].value
        if n.kind not in REGISTER_KINDS:
            n.cachable = None
        if n.kind in REGISTER_KINDS or n.kind == "Float":
            n.valid_set = None
        if n.kind in ("IntReg", "MaskedIntReg", "FloatReg"):
            n.lo = n.hi = n.inc_given = None
        if n.kind == "String":
            n.max_length_given = None
    return builder


def plain(x):
    """A result as both sides can give it: enumeration members and nodes by value and name, sequences as lists."""
    if isinstance(x, enum.Enum):
        return x.value
    if isinstance(x, float) and x != x:
        return "NaN"
    if isinstance(x, (list, tuple)):
        return [plain(y) for y in x]
    if not isinstance(x, (str, bytes, int, float)) and hasattr(x, "name"):
        return x.name
    return x


def _register(r):
    return reference is not None and isinstance(r, reference.IRegister)


def _valid_values(r, bounded):
    """The binding's list_of_valid_values is the bounded list; either is asked for by name."""
    return list(r._get_list_of_valid_values(bounded))


# The module's names for each call, made on the reference's Python binding.
REFERENCE_CALLS = {
    "value": lambda r: r.get(r.length) if _register(r) else
    r.get_int_value(False, False) if isinstance(r, reference.IEnumeration) else r.value,
    "get_value": lambda r, verify=False, ignore=False: r.get(r.length, verify, ignore) if _register(r) else
    r.get_value(verify, ignore),
    "set_value": lambda r, x, verify=True: r.set(x) if _register(r) else r.set_value(x, verify),
    "get_int_value": lambda r, verify=False, ignore=False: r.get_int_value(verify, ignore),
    "set_int_value": lambda r, x, verify=True: r.set_int_value(x, verify),
    "execute": lambda r, verify=True: r.execute(verify),
    "is_done": lambda r, verify=True: r.is_done(verify),
    "to_string": lambda r, verify=False, ignore=False: r.to_string(verify, ignore),
    "from_string": lambda r, text, verify=True: r.from_string(text, verify),
    "min": lambda r: r.min, "max": lambda r: r.max, "inc": lambda r: r.inc, "inc_mode": lambda r: r.inc_mode,
    "display_notation": lambda r: r.display_notation, "display_precision": lambda r: r.display_precision,
    "representation": lambda r: r.representation, "unit": lambda r: r.unit, "has_inc": lambda r: r.has_inc(),
    "get_valid_values": _valid_values,
    "max_length": lambda r: r.max_length, "length": lambda r: r.length, "address": lambda r: r.address,
    "entries": lambda r: [e.node.name for e in r.entries], "entries_count": lambda r: len(r.entries),
    "current_entry": lambda r: r.get_current_entry().node.name, "symbolics_list": lambda r: list(r.symbolics),
    "symbolic_value": lambda r: r.symbolic,
    "is_value_cache_valid": lambda r: r.is_value_cache_valid(),
    "access_mode": lambda r: r.get_access_mode(), "caching_mode": lambda r: r.caching_mode,
    "is_cachable": lambda r: r.is_cachable(),
    "impose_access_mode": lambda r, mode: r.impose_access_mode(mode.value),
    "display_name": lambda r: r.display_name, "tooltip": lambda r: r.tooltip, "description": lambda r: r.description,
    "visibility": lambda r: r.visibility, "is_feature": lambda r: r.is_feature(),
    "principal_interface_type": lambda r: r.principal_interface_type,
    "access_mode_cacheable": lambda r: r.is_access_mode_cacheable(),
    "children_name": lambda r: [c.node.name for c in r.children], "parents_name": lambda r: [c.node.name for c in r.parents],
}


def reference_departure(attr, kind, engine, ref, args, m):
    """The row that covers a call's outcomes on the two sides, and whether the two may still be compared
    afterwards; (None, False) when no row does."""
    for row, applies, goes_on in REFERENCE_DEPARTURES:
        if (engine != ref or row in SAME_OUTCOME_ROWS) and applies(attr, kind, engine, ref, args, m):
            return row, goes_on and attr not in WRITES
    return None, engine == ref


if reference is not None:
    class MemoryPort(reference.AbstractPort):
        """The reference's device: reads and writes a bytearray."""

        def __init__(self, mem):
            super().__init__()
            self.mem = mem

        def get_access_mode(self):
            return reference.EAccessMode.RW

        def span(self, address, length):
            # a slice would quietly clamp an address outside the memory, or grow it
            if not 0 <= address <= len(self.mem) - length:
                raise IndexError(f"{length} bytes at {address:#x} are outside the port")
            return slice(address, address + length)

        def read(self, address, length):
            return bytes(self.mem[self.span(address, length)])

        def write(self, address, value):
            self.mem[self.span(address, len(value))] = value


class Reference:
    """The reference's node map over a port memory of its own."""

    def __init__(self, xml):
        self.mem = bytearray(PORT_SIZE)
        self.nm = reference.NodeMap()
        self.nm.load_xml_from_string(xml.decode())
        self.port = MemoryPort(self.mem)
        self.nm.connect(self.port, "Device")

    def value(self, name):
        return self.nm.get_node(name)

    def node(self, name):
        return self.nm.get_node(name).node

    def poke(self, address, names, data):
        self.nm.get_node("Device").write(address, data)
        # The engine drops the caches of what a raw port write may have changed; the reference keeps them,
        # so they are dropped here to go on comparing values.
        for name in names:
            self.node(name).invalidate_node()
        reference_reached.add("port-write")


class Twin:
    """An engine view whose every call is made on the reference too; the engine's result is what it returns."""

    def __init__(self, pair, name, engine, ref):
        self._pair, self._name, self._engine, self._ref = pair, name, engine, ref

    def __getattr__(self, attr):
        if callable(getattr(type(self._engine), attr, None)):
            return lambda *args: self._pair.twice(self._name, attr, args, lambda: getattr(self._engine, attr)(*args),
                                                  lambda: REFERENCE_CALLS[attr](self._ref, *args))
        return self._pair.twice(self._name, attr, (), lambda: getattr(self._engine, attr),
                                lambda: REFERENCE_CALLS[attr](self._ref))


def reference_outcome(call):
    try:
        return ("ok", plain(call()))
    except Exception:  # noqa: BLE001 — the reference's own exception types; only that it raised is compared
        return ("raised",)


class Pair:
    """One feature set loaded into the engine and the model, over the same memory."""

    def __init__(self, pk, ts, builder, with_reference=False):
        self.pk, self.ts, self.rng, self.model = pk, ts, builder.rng, builder.model
        # The device's own side: a register over every other one, whose writes change their bytes without
        # any of them being told, as a device changes its registers by itself. Its changes draw from a
        # generator of their own, so the operations of a set stay what they were without it.
        self.shadow = None
        if any(m.port for m in self.model.nodes.values()):
            self.shadow = self.model.add(Register(DEVICE_SIDE, BASE, SLOT * (self.model_slots() + 1), "RW"))
        self.xml = xml_of(self.model)
        self.device = random.Random(self.xml)
        self.nm = ts.nodemap_from_xml(self.xml)
        self.port = pk.PyIPort(self.nm.get_node("Device"))
        views = {"IntReg": pk.PyIInteger, "MaskedIntReg": pk.PyIInteger, "Integer": pk.PyIInteger,
                 "FloatReg": pk.PyIFloat, "Float": pk.PyIFloat, "Boolean": pk.PyIBoolean, "Command": pk.PyICommand,
                 "String": pk.PyIString, "StringReg": pk.PyIString, "Register": pk.PyIRegister,
                 "Enumeration": pk.PyIEnumeration, "EnumEntry": pk.PyIEnumEntry, "Category": pk.PyICategory,
                 "Node": lambda node: node}  # a plain node has no typed view
        self.ref = Reference(self.xml) if with_reference else None
        self.pending = []  # the reference's outcomes of the current step, settled once the model has run
        self.views = {n: self.twin(n, views[m.kind](self.nm.get_node(n)), lambda r: r.value(n))
                      for n, m in self.model.nodes.items()}
        self.device_side = pk.PyIRegister(self.nm.get_node(DEVICE_SIDE)) if self.shadow else None

    def twin(self, name, engine, ref_of):
        return Twin(self, name, engine, ref_of(self.ref)) if self.ref else engine

    def node(self, name):
        return self.twin(name, self.nm.get_node(name), lambda r: r.node(name))

    def close(self):
        self.ts.release_nodemap(self.nm)

    def same(self, what, engine, model):
        engine, model = comparable(engine), comparable(model)
        assert engine == model, f"{what}: engine {engine!r}, model {model!r}\n{self.xml.decode()}"

    def both(self, what, engine_call, model_call):
        taken = departures[0]
        self.same(what, outcome(engine_call), outcome(model_call))
        self.settle(what, departed=departures[0] != taken)

    # the reference's side of a Twin call: both are made now, compared when the step settles
    def twice(self, name, attr, args, engine_call, ref_call):
        if self.ref and kills_the_reference(attr, self.model.nodes[name]):
            self.ref = None  # what it would answer cannot be compared: the reference is left behind
        try:
            result, failure = engine_call(), None
        except Exception as e:  # noqa: BLE001 — raised again below, after the reference has had the same call
            result, failure = None, e
        if self.ref:
            kind = self.model.nodes[name].kind
            self.pending.append((f"{name}.{attr}{args!r}", name, attr, kind, args,
                                 ("raised",) if failure else ("ok", plain(result)), reference_outcome(ref_call)))
        if failure:
            raise failure
        return result

    def settle(self, what, departed=False):
        pending, self.pending = self.pending, []
        if departed:
            self.ref = None  # the engine took a deliberate departure from GenApi: the two no longer match
            return
        for call, name, attr, kind, args, engine, ref in pending:
            row, goes_on = reference_departure(attr, kind, engine, ref, args, self.model.nodes[name])
            if not row:
                if engine == ref:
                    continue
                self.unexplained(what, call, engine, ref)
            reference_reached.add(row)
            if not goes_on:
                self.ref = None
                return

    def unexplained(self, what, call, engine, ref):
        assert False, f"{what}: {call}: engine {engine!r}, reference {ref!r}\n{self.xml.decode()}"

    def check_state(self, step):
        end = BASE + SLOT * (self.model_slots() + 1)
        self.same(f"{step}: port bytes", self.port.read(BASE, end - BASE), bytes(self.model.mem[BASE:end]))
        if self.ref and self.model.unseen and self.port.read(BASE, end - BASE) != bytes(self.ref.mem[BASE:end]):
            reference_reached.add("device-change-unseen")  # a bit field merged into what the reference read last
            self.ref = None
        if self.ref:
            self.same(f"{step}: reference port bytes", self.port.read(BASE, end - BASE), bytes(self.ref.mem[BASE:end]))
        for name, m in self.model.nodes.items():
            node = self.node(name)
            # a gate that cannot be read leaves the access mode unknown: both sides must fail then
            self.both(f"{step}: {name} access", lambda: node.access_mode.name, m.access)
            if m.kind != "Node":
                self.same(f"{step}: {name} cache valid", self.views[name].is_value_cache_valid, m.valid)
        self.settle(step)

    def model_slots(self):
        return max([(n.address - BASE) // SLOT for n in self.model.nodes.values() if n.port] + [0])

    # now and then the device changes one register by itself; reads past the cache must then find the new
    # value and every view of the register answer it
    def device_step(self, i):
        if not self.shadow or self.device.random() >= 0.25:
            return
        rng, m = self.device, self.device.choice([m for m in self.model.nodes.values()
                                                  if m.port and m is not self.shadow])
        if m.kind in ("IntReg", "MaskedIntReg"):
            v = rng.choice([0, 1, 2, 5, 7, 255, rng.randrange(1 << (8 * m.length))]) % (1 << (8 * m.length))
            data = v.to_bytes(m.length, "big" if m.endian == "BigEndian" else "little")
        elif m.kind == "FloatReg":
            data = struct.pack(m.fmt(), rng.choice([0.0, 1.0, -2.5, 3.0, 1e30, float("nan")]))
        else:
            data = rng.choice([b"", b"ab", b"\xff\x00", bytes(rng.randrange(256) for _ in range(m.length))])
        data = data.ljust(m.length, b"\0")[:m.length]
        self.model.unseen = True
        self.device_writes(m, data, f"{i} device {m.name}")

    def device_writes(self, m, data, what):
        memory = bytearray(self.model.mem[BASE:BASE + self.shadow.length])
        memory[m.address - BASE:m.address - BASE + m.length] = data
        memory = bytes(memory)
        # The engine's own DeviceSide register tells no other node; the reference's would refresh the
        # reference's cache of the bytes, which a device changing them does not: its memory changes instead.
        self.both(what, lambda: self.device_side.set_value(memory), lambda: self.shadow.set(memory))
        if self.ref:
            self.ref.mem[BASE:BASE + len(memory)] = memory
        self.check_state(what)

    def check_description(self):
        for name, m in self.model.nodes.items():
            node = self.node(name)
            self.same(f"{name} caching", node.caching_mode.name, m.caching())
            self.same(f"{name} cachable", node.is_cachable, m.caching() != "NoCache")
        self.settle("description")

    # a raw write to the port, on every side
    def poke(self, address, data, what):
        self.port.write(data, address)
        self.model.poke(address, data)
        if self.ref:
            self.ref.poke(address, [n for n, m in self.model.nodes.items() if m.port], data)
        self.check_state(what)

    # one random operation on a random node, applied to both sides
    def step(self, i):
        rng = self.rng
        name = rng.choice([n for n in self.model.nodes if not n.startswith("Gate") and n != DEVICE_SIDE] +
                          ["Gate0", "poke"])
        if name == "poke":
            address = rng.randrange(BASE, BASE + SLOT * (self.model_slots() + 1), 4)
            data = bytes(rng.choice([0, 1, 0x7F, 0x80, 0xFF, rng.randrange(256)]) for _ in range(4))
            return self.poke(address, data, f"{i} poke")
        m, v = self.model.nodes[name], self.views[name]
        op = rng.choice([o for o in OPERATIONS[m.kind] if not self.ref or o is not op_impose])
        op(self, f"{i} {op.__name__} {name}", m, v)
        self.check_state(f"{i} {op.__name__} {name}")


def number_candidates(rng, m):
    # choosing values must not touch the model's caches, which the engine's did not see touched
    saved = {n: (n.valid, n.cache) for n in m.model.nodes.values()}
    lo, hi = outcome(m.min), outcome(m.max)
    for n, (valid, cache) in saved.items():
        n.valid, n.cache = valid, cache
    lo = lo[1] if lo[0] == "ok" else 0
    hi = hi[1] if hi[0] == "ok" else 10
    if m.is_float:
        lo, hi = sorted((max(lo, -1e6), min(hi, 1e6)))
        inc = m.inc_given or 1.0
        return m.listed() + [lo, hi, 0.0, 0.5, lo + inc, lo + inc / 2, rng.uniform(lo, hi), hi + 1, lo - 1,
                             3.5e38, -1e39, round(rng.uniform(-50, 50)), 1e300]
    nat_lo, nat_hi = m.natural() if hasattr(m, "natural") else (INT64_MIN, INT64_MAX)
    cands = m.listed() + [lo, hi, lo + 1, hi - 1, rng.randint(min(lo, hi), max(lo, hi)), 0, 1, -1, nat_lo, nat_hi,
                          hi + 1, lo - 1, nat_hi + 1, nat_lo - 1, rng.randint(-300, 300)]
    return [c for c in cands if INT64_MIN <= c <= INT64_MAX]  # beyond, the module refuses before the engine


def op_read(p, what, m, v):
    if isinstance(m, Number) or m.kind in ("Boolean", "String", "StringReg", "Register", "Enumeration"):
        verify, ignore = p.rng.choice([(False, False), (True, False), (False, True), (True, True)])
        if not verify and not ignore:
            p.both(what, lambda: v.value, lambda: m.get())
        else:
            p.both(what, lambda: v.get_value(verify, ignore) if m.kind != "Enumeration"
                   else v.get_int_value(verify, ignore), lambda: m.get(verify, ignore))


def op_write(p, what, m, v):
    rng, verify = p.rng, p.rng.random() < 0.7
    if isinstance(m, Number):
        x = rng.choice(number_candidates(rng, m))
        p.both(what, lambda: v.set_value(x, verify), lambda: m.set(x, verify))
    elif m.kind == "Boolean":
        x = rng.random() < 0.5
        p.both(what, lambda: v.set_value(x, verify), lambda: m.set(x, verify))
    elif m.kind in ("String", "StringReg"):
        x = rng.choice(["", "a", "abcd", "abcdefgh", "x" * 17, "x" * 5000])
        p.both(what, lambda: v.set_value(x, verify), lambda: m.set(x, verify))
    elif m.kind == "Register":
        x = bytes(rng.randrange(256) for _ in range(rng.randint(0, m.length + 1)))
        p.both(what, lambda: v.set_value(x), lambda: m.set(x))
    elif m.kind == "Enumeration":
        x = rng.choice([e.value for e in m.entries] + [rng.randint(0, 12)])
        p.both(what, lambda: v.set_int_value(x, verify), lambda: m.set(x, verify))
    elif m.kind == "Command":
        p.both(what, lambda: v.execute(verify), lambda: m.execute(verify))
        p.both(what + " is_done", lambda: v.is_done(), lambda: m.is_done())


def op_limits(p, what, m, v):
    if isinstance(m, Number):
        for limit in ("min", "max", "inc"):
            p.both(f"{what} {limit}", lambda: getattr(v, limit), lambda: m.limits(limit))
        p.both(what + " inc_mode", lambda: v.inc_mode.name, m.inc_mode)
        if m.is_float:
            p.both(what + " display", lambda: (v.display_notation.name, v.display_precision), m.display)
        p.both(what + " representation", lambda: v.representation.name, m.rep)
        if m.is_float:
            p.both(what + " has_inc", lambda: v.has_inc, m.has_inc)
        bounded = p.rng.random() < 0.5
        p.both(f"{what} valid values {bounded}", lambda: v.get_valid_values(bounded), lambda: m.valid_values(bounded))
    elif m.kind in ("String", "StringReg"):
        p.both(what, lambda: v.max_length, m.limit)
    elif m.kind == "Register":
        p.both(what, lambda: (v.length, v.address), lambda: (m.length, m.addr()))
    elif m.kind == "Enumeration":
        p.both(what + " entries", lambda: [n.name for n in v.entries], lambda: [e.name for e in m.entries])
        p.both(what + " entries_count", lambda: v.entries_count, lambda: len(m.entries))
        p.both(what + " current entry", lambda: v.current_entry.name, lambda: m.entry(m.get()).name)
        p.both(what + " symbolics", lambda: v.symbolics_list,
               lambda: [e.symbolic for e in m.entries if e.available()])
    elif m.kind == "Command":
        p.both(what, lambda: v.is_done(False), lambda: m.is_done(False))


def op_text(p, what, m, v):
    verify, ignore = p.rng.random() < 0.3, p.rng.random() < 0.3
    p.both(what, lambda: v.to_string(verify, ignore), lambda: m.text(verify, ignore))


def op_from_text(p, what, m, v):
    rng = p.rng
    if isinstance(m, Number):
        x = rng.choice(number_candidates(rng, m))
        texts = [repr(float(x)) if m.is_float else str(int(x)), "abc", "1.5", "0x1f", "12"]
    elif m.kind == "Boolean":
        texts = ["1", "0", "true", "false", "Yes", "No", "maybe"]
    elif m.kind == "Enumeration":
        texts = [e.symbolic for e in m.entries] + ["Nope"]
    elif m.kind in ("String", "StringReg"):
        texts = ["", "ab", "x" * 20]
    elif m.kind == "Register":
        texts = ["0x" + bytes(rng.randrange(256) for _ in range(m.length)).hex(), "0X0a", "ab", "0xabc", "zz"]
    else:
        return
    t = rng.choice(texts)
    p.both(what, lambda: v.from_string(t), lambda: m.from_text(t))


def op_impose(p, what, m, v):
    mode = p.rng.choice(["RW", "RO", "WO", "NA", "NI"])
    p.both(what + " " + mode, lambda: p.node(m.name).impose_access_mode(getattr(p.pk.EGCAccessMode, mode)),
           lambda: m.impose(mode))


def op_gate(p, what, m, v):
    g = p.model.nodes[p.rng.choice(["Gate0", "Gate1", "Gate2"])]
    x = p.rng.choice([0, 1])
    p.both(what + " " + g.name, lambda: p.views[g.name].set_value(x), lambda: g.set(x))


VALUE_OPS = [op_read, op_read, op_write, op_write, op_limits, op_text, op_from_text, op_gate, op_impose]
OPERATIONS = {
    "IntReg": VALUE_OPS, "MaskedIntReg": VALUE_OPS, "FloatReg": VALUE_OPS, "Integer": VALUE_OPS,
    "Float": VALUE_OPS, "Boolean": VALUE_OPS, "String": VALUE_OPS, "StringReg": VALUE_OPS, "Register": VALUE_OPS,
    "Enumeration": VALUE_OPS, "Command": [op_write, op_limits, op_text, op_gate, op_impose], "Category": [op_text],
    "EnumEntry": [op_text, op_gate, op_impose],
}


def run_pair(pk, ts, builder, with_reference=False, device_changes=True):
    """device_changes: whether the device changes registers by itself now and then. The reference reads the
    device in more cases than the engine, and is left behind at the first read where that shows, so the
    reference's comparisons of every kind and encoding run without them."""
    p = Pair(pk, ts, builder, with_reference)
    try:
        p.check_description()
        p.check_state("loaded")
        for i in range(OPS_PER_SET):
            p.step(i)
            if device_changes:
                p.device_step(i)
    finally:
        p.close()


@pytest.mark.parametrize("kind", Builder.KINDS)
@pytest.mark.parametrize("seed", range(12))
def test_each_kind_agrees_with_the_model(pk, ts, kind, seed):
    run_pair(pk, ts, template_set(kind, seed * 7919 + len(kind)))


# Why: after a read past the cache found a new value, the other views of the register answered the old
# one from their caches, and a read that failed left the old value readable.
@pytest.mark.parametrize("seed", range(24))
def test_views_of_one_register_agree_with_the_model(pk, ts, seed):
    run_pair(pk, ts, template_set("views", seed))


ENDIANS = ["LittleEndian", "BigEndian"]


ENCODINGS = [
    *[("int_reg", dict(length=n, sign=s, endian=e)) for n in range(1, 9) for s in ("Signed", "Unsigned")
      for e in ENDIANS],
    *[("masked_group", dict(length=n, endian=e)) for n in range(1, 9) for e in ENDIANS],
    *[("float_reg", dict(length=n, endian=e)) for n in (4, 8) for e in ENDIANS],
]


@pytest.mark.parametrize("kind, shape", ENCODINGS)
def test_every_register_encoding_agrees_with_the_model(pk, ts, kind, shape):
    for seed in range(4):
        run_pair(pk, ts, template_set(kind, seed, **shape))


def needs_reference():
    if reference is None:
        pytest.skip(REFERENCE_MISSING)


@pytest.mark.parametrize("kind", Builder.KINDS)
@pytest.mark.parametrize("seed", range(12))
def test_each_kind_agrees_with_the_reference(pk, ts, kind, seed):
    needs_reference()
    run_pair(pk, ts, schema_only(template_set(kind, seed * 7919 + len(kind))), with_reference=True,
             device_changes=False)


@pytest.mark.parametrize("kind, shape", ENCODINGS)
def test_every_register_encoding_agrees_with_the_reference(pk, ts, kind, shape):
    needs_reference()
    for seed in range(4):
        run_pair(pk, ts, schema_only(template_set(kind, seed, **shape)), with_reference=True, device_changes=False)


@pytest.mark.parametrize("seed", range(24))
def test_views_of_one_register_agree_with_the_reference(pk, ts, seed):
    needs_reference()
    run_pair(pk, ts, schema_only(template_set("views", seed)), with_reference=True)


# Why: a read past the cache that found a new device value left the other views answering the old one; one
# that failed (a Boolean over a value neither on nor off) left the old value readable. The reference answers
# the new value in every view, and goes on raising.
@pytest.mark.parametrize("fresh", ["IntReg", "Integer", "Float", "Boolean", "Enumeration"])
def test_a_fresh_read_shows_every_view_the_device_value(pk, ts, fresh):
    b = Builder(random.Random(0))
    views = b.views(length=1, mode="RW", plain=True, on_off=(None, None), endian="LittleEndian")
    b.category(views)
    p = Pair(pk, ts, b, with_reference=reference is not None)
    reg, by_kind = views[0], {m.kind: m for m in views}

    def read(m, ignore_cache):
        v = p.views[m.name]
        if not ignore_cache:
            return p.both(f"{m.name} read", lambda: v.value, m.get)
        engine = (lambda: v.get_int_value(False, True)) if m.kind == "Enumeration" else lambda: v.get_value(False, True)
        p.both(f"{m.name} fresh read", engine, lambda: m.get(False, True))

    try:
        for m in views:
            read(m, False)
        for value, step in ((1, "the device holds 1"), (5, "the device holds 5: neither on nor off")):
            p.device_writes(reg, bytes([value]), step)
            for m in views:
                read(m, False)  # still the cached value: nothing asked the device
            read(by_kind[fresh if value == 1 else "Boolean"], True)
            for m in views:
                read(m, False)
            p.check_state(step)
        assert p.ref or reference is None, "the reference was left behind"
    finally:
        p.close()


# Why: a verified access of a register took the address its <pAddress> node made even after an unverified
# write had put that node beyond the limits a verified write of it keeps; the reference refuses it.
@pytest.mark.parametrize("offset", [12, 2], ids=["beyond-the-maximum", "off-the-step"])
def test_a_verified_access_checks_the_node_placing_the_register(pk, ts, offset):
    b = Builder(random.Random(0))
    views = b.views(length=1, mode="RW", plain=True, on_off=(None, None), endian="LittleEndian")
    views[0].offset = b.model.add(Integer("Offset", value=0, hi=8, inc=4))
    b.category(views + [views[0].offset])
    p = Pair(pk, ts, schema_only(b), with_reference=reference is not None)

    def refused(what, engine, model):
        raised = []

        def model_call():
            try:
                return model()
            except Refused:
                raised.append(what)
                raise
        p.both(what, engine, model_call)
        assert raised == [what], f"{what} was taken"

    try:
        p.both("misplaced", lambda: p.views["Offset"].set_value(offset, False),
               lambda: views[0].offset.set(offset, False))
        for m in views:
            v, enum = p.views[m.name], m.kind == "Enumeration"
            x = m.entries[0].value if enum else {"Boolean": True, "Float": 1.0}.get(m.kind, 1)
            get, put = ("get_int_value", "set_int_value") if enum else ("get_value", "set_value")
            p.both(f"{m.name} read", lambda: v.value, m.get)  # unverified: the address as it is, cached
            refused(f"{m.name} verified read", lambda: getattr(v, get)(True, False), lambda: m.get(True, False))
            refused(f"{m.name} verified write", lambda: getattr(v, put)(x, True), lambda: m.set(x, True))
            p.both(f"{m.name} write", lambda: getattr(v, put)(x, False), lambda: m.set(x, False))
            p.check_state(m.name)
        assert p.ref or reference is None, "the reference was left behind"
    finally:
        p.close()


# Why: writing one bit field merged it into the register as the device held it, while the other fields
# of the register went on answering what they had cached, a value neither the device nor a write held.
def test_a_bit_field_write_leaves_no_sibling_stale(pk, ts):
    b = Builder(random.Random(0))
    address = b.address()
    a, f = [b.model.add(MaskedIntReg(b.name("Masked"), address, 2, "LittleEndian", "Unsigned", "RW", lsb, msb))
            for lsb, msb in ((0, 3), (8, 11))]
    b.category([a, f])
    p = Pair(pk, ts, b)
    try:
        p.both("A cached", lambda: p.views[a.name].value, a.get)
        p.device_writes(a, bytes([9, 0]), "the device sets A to 9")
        p.both("B written", lambda: p.views[f.name].set_value(3), lambda: f.set(3))
        p.both("A read", lambda: p.views[a.name].value, a.get)
        assert a.cache == 9  # the engine answered what the model did: the value the merge found
        p.check_state("after the merge")
    finally:
        p.close()


def _scripted(b):
    """A scripted case's feature set: its nodes under one category."""
    b.category([n for n in b.model.nodes.values() if not n.name.startswith("Gate")])
    return b


def _cache_valid(b):
    b.model.add(Register("Raw", b.address(), 4, "RW"))
    return [("Raw", "value", ())]


def _port_write(b):
    b.model.add(IntReg("Reg", b.address(), 4, "LittleEndian", "Unsigned", "RW"))
    return [("Reg", "value", ()), ("poke", BASE, b"\x01\x02\x03\x04"), ("Reg", "value", ())]


def _unverified_write_access(b):
    b.model.add(Integer("Locked", value=0, gates={"pIsLocked": b.gates[0]}))
    return [("Locked", "set_value", (1, False))]


def _integer_text(b):
    b.model.add(Integer("Whole", value=0))
    return [("Whole", "from_string", ("1.5",))]


def _float_text_hex(b):
    b.model.add(Float("Real", value=1.5))
    return [("Real", "from_string", ("0x1f",))]


def _boolean_text(b):
    b.model.add(Boolean("Flag", value=False))
    return [("Flag", "from_string", ("Yes",))]


def _verified_nan(b):
    b.model.add(FloatReg("Double", b.address(), 8, "LittleEndian", "RW"))
    return [("Double", "set_value", (math.nan, False)), ("Double", "get_value", (True, False))]


def _verified_read_step(b):
    b.model.add(Integer("Stepped", value=0, lo=0, hi=100, inc=4))
    return [("Stepped", "set_value", (2, False)), ("Stepped", "get_value", (True, False))]


def _not_utf8(b):
    b.model.add(StringReg("Text", b.address(), 4, "RW"))
    return [("poke", BASE, b"ab\xff\x00"), ("Text", "value", ())]


def _string_register_max_length(b):
    b.model.add(StringReg("Text", b.address(), 8, "RO"))  # the reference gives 0
    return [("Text", "max_length", ())]


def _entry_text(b):
    b.model.add(Enumeration("Mode", [b.model.add(Entry("EnumEntry_Mode_On", 1))]))
    return [("EnumEntry_Mode_On", "to_string", (False, False))]


def _float_verify_step(b):
    b.model.add(Float("Stepped", value=0.0, lo=-10.0, hi=1000.0, inc=0.5))
    return [("Stepped", "set_value", (0.3, True))]


def _integer_step_arithmetic(b):
    # steps counted from the lowest integer: 1 lies 2**63 + 1 = 3 * 3074457345618258603 above it
    b.model.add(Integer("Far", value=0, inc=3))
    return [("Far", "set_value", (1, True))]


def _masked_write_only(b):
    b.model.add(MaskedIntReg("Field", b.address(), 4, "LittleEndian", "Unsigned", "RW", 0, 3, imposed="WO"))
    return [("Field", "set_value", (1, True))]


def _absent_limits(b):
    b.model.add(String("Absent", value="x", gates={"pIsAvailable": b.gates[0]}))
    return [("Gate0", "set_value", (0,)), ("Absent", "max_length", ())]


def _current_entry_none(b):
    raw = b.model.add(Integer("Raw", value=0))
    b.model.add(Enumeration("Mode", [b.model.add(Entry("EnumEntry_Mode_Off", 0))], target=raw))
    return [("Raw", "set_value", (7, False)), ("Mode", "current_entry", ())]


def _valid_values_order(b):
    b.model.add(Integer("Listed", value=5, lo=0, hi=900, valid=[35, 5, 6]))
    return [("Listed", "get_valid_values", (False,))]


def _device_change_unseen(b):
    # two registers over the same bytes: a fresh read of one leaves the other's cache, which the reference's
    # verified read of the other passes
    address = b.address()
    for name in ("One", "Other"):
        b.model.add(IntReg(name, address, 1, "LittleEndian", "Unsigned", "RW"))
    return [("One", "value", ()), ("Other", "value", ()), ("device", "One", b"\x05"),
            ("One", "get_value", (False, True)), ("Other", "get_value", (True, False))]


def _off_step_float(b):
    target = b.model.add(Integer("Stepped", value=8, lo=8, hi=100000, inc=1024))
    b.model.add(Float("OverStepped", target=target))
    return [("OverStepped", "set_value", (9001.0, False))]


def _nonpositive_inc(b):
    step = b.model.add(Integer("Step", value=3))
    b.model.add(Integer("Stepped", value=0, lo=-20, hi=900, inc=step))
    b.model.add(Float("Real", value=0.0, lo=-20.0, hi=900.0, inc=step))
    return [("Step", "set_value", (-3, False)), ("Stepped", "inc", ()), ("Stepped", "get_value", (True, False)),
            ("Real", "set_value", (3.0, True))]


def _single_kept(b):
    b.model.add(FloatReg("Single", b.address(), 4, "LittleEndian", "RW", cachable="WriteThrough"))
    return [("Single", "set_value", (-37329.99013593746, False)), ("Single", "value", ())]


def _valid_set(b):
    b.model.add(Integer("Listed", value=0, lo=0, hi=900, inc=4, valid=[35, 5, 6]))
    return [("Listed", "set_value", (12, True))]


def _representation_text_number(b):
    b.model.add(Integer("Ip", value=0, representation="IPV4Address"))
    return [("Ip", "from_string", ("167772161",))]


def _category_access(b):
    b.model.add(Category("Group", [b.model.add(Integer("Gone", value=1, gates={"pIsImplemented": b.gates[0]}))]))
    return [("Gate0", "set_value", (0,)), ("Group", "to_string", (False, False)), ("Gate0", "set_value", (1,))]


def _text_out_of_range(b):
    b.model.add(Float("Ranged", value=1.5, lo=-10.0, hi=1000.0))
    return [("Ranged", "set_value", (-11.0, False)), ("Ranged", "to_string", (False, False))]


# Each departure from the reference met by a script, so that each is reached whatever the random sets meet: the
# feature set, and the calls made on every side: (node, the module's call, arguments), ("poke", address, bytes)
# for a raw port write, or ("device", register, bytes) for the device changing a register by itself.
SCRIPTED_DEPARTURES = {
    "cache-valid": _cache_valid, "port-write": _port_write, "unverified-write-access": _unverified_write_access,
    "integer-text": _integer_text, "float-text-hex": _float_text_hex, "boolean-text": _boolean_text,
    "verified-nan": _verified_nan, "verified-read-step": _verified_read_step,
    "string-register-not-utf8": _not_utf8, "string-register-max-length": _string_register_max_length,
    "entry-text": _entry_text, "float-verify-step": _float_verify_step,
    "integer-step-arithmetic": _integer_step_arithmetic, "masked-imposed-write-only": _masked_write_only,
    "absent-limits": _absent_limits, "current-entry-none": _current_entry_none,
    "valid-values-order": _valid_values_order, "device-change-unseen": _device_change_unseen,
    "valid-value-set": _valid_set, "nonpositive-inc": _nonpositive_inc, "float-register-single": _single_kept,
    "float-text-out-of-range": _text_out_of_range, "float-over-integer-step": _off_step_float,
    "representation-text-number": _representation_text_number, "category-access": _category_access,
}

MODEL_CALLS = {"set_value": lambda m, *a: m.set(*a), "set_int_value": lambda m, *a: m.set(*a),
               "get_int_value": lambda m, *a: m.get(*a), "inc_mode": lambda m: m.inc_mode(), "value": lambda m: m.get(), "get_value": lambda m, *a: m.get(*a),
               "from_string": lambda m, *a: m.from_text(*a), "to_string": lambda m, *a: m.text(*a),
               "min": lambda m: m.limits("min"), "max": lambda m: m.limits("max"), "inc": lambda m: m.limits("inc"),
               "max_length": lambda m: m.limit(), "execute": lambda m, *a: m.execute(*a),
               "unit": lambda m: m.shown("unit") or "", "display_notation": lambda m: m.display()[0],
               "display_precision": lambda m: m.display()[1], "symbolic_value": lambda m: m.symbolic,
               "symbolics_list": lambda m: [e.symbolic for e in m.entries if e.available()],
               "get_valid_values": lambda m, *a: m.valid_values(*a),
               "current_entry": lambda m: getattr(m.entry(m.get()), "name", None),
               "display_name": lambda m: m.display_name(), "tooltip": lambda m: m.tooltip or "",
               "description": lambda m: m.description or "", "visibility": lambda m: m.visibility(),
               "is_feature": lambda m: m.name in m.model.features(),
               "principal_interface_type": lambda m: INTERFACES[m.kind],
               "access_mode_cacheable": lambda m: "No" if m.access_mode_uncached() else "Yes",
               "children_name": lambda m: m.children(), "parents_name": lambda m: m.parents()}
# The calls made on the node rather than on its typed view.
NODE_CALLS = ("display_name", "tooltip", "description", "visibility", "is_feature", "principal_interface_type",
              "access_mode_cacheable", "children_name", "parents_name")


def _named(x):
    """An entry by its name, as the model gives it; None stays None."""
    return getattr(x, "name", x)


def run_script(pk, ts, script, with_reference):
    """Makes script's feature set and calls on the engine and the model, and on the reference when with_reference;
    says whether the reference was still compared at the end."""
    b = Builder(random.Random(0))
    calls = script(b)
    b = _scripted(b)
    p = Pair(pk, ts, schema_only(b) if with_reference else b, with_reference)
    try:
        for name, call, *args in calls:
            if name == "poke":
                p.poke(call, args[0], f"poke {args[0]!r}")
                continue
            if name == "device":
                p.model.unseen = True
                p.device_writes(p.model.nodes[call], args[0], f"device {call}")
                continue
            args, view, m = args[0], p.node(name) if call in NODE_CALLS else p.views[name], p.model.nodes[name]
            engine = (lambda: getattr(view, call)(*args)) if args else lambda: getattr(view, call)
            p.both(f"{name}.{call}{args}", lambda: _named(engine()), lambda: MODEL_CALLS[call](m, *args))
            p.check_state(f"{name}.{call}")
        return p.ref is not None
    finally:
        p.close()


@pytest.mark.parametrize("row", sorted(SCRIPTED_DEPARTURES))
def test_each_scripted_departure_from_the_reference(pk, ts, row):
    needs_reference()
    reference_reached.discard(row)
    run_script(pk, ts, SCRIPTED_DEPARTURES[row], with_reference=True)
    assert row in reference_reached


def _verified_through(b):
    target = b.model.add(Integer("Target", value=0, lo=0, hi=100, inc=10))
    real = b.model.add(Float("RealTarget", value=0.0, lo=0.0, hi=100.0))
    b.model.add(Integer("Wide", target=target, lo=0, hi=1000))
    b.model.add(Integer("Fine", target=target, lo=0, hi=1000, inc=1))
    b.model.add(Float("WideReal", target=target, lo=0.0, hi=1000.0))
    b.model.add(Float("WideOverReal", target=real, lo=0.0, hi=1000.0))
    return [("Wide", "set_value", (500, True)), ("Fine", "set_value", (5, True)),
            ("WideReal", "set_value", (500.0, True)), ("WideOverReal", "set_value", (500.0, True)),
            ("Target", "get_value", (True, False)), ("RealTarget", "get_value", (True, False))]


def _list_through(b):
    listed = b.model.add(Integer("Listed", value=5, lo=0, hi=900, inc=4, valid=[35, 5, 6]))
    b.model.add(Integer("Reader", target=listed))
    b.model.add(Float("RealReader", target=listed))
    # the verified write off the list leaves the reference behind (valid-value-set); the model checks the refusal
    return [("Reader", "inc_mode", ()), ("RealReader", "inc_mode", ()), ("Reader", "get_valid_values", (False,)),
            ("RealReader", "get_valid_values", (True,)), ("Reader", "set_value", (12, True))]


def _entry_not_available(b):
    entries = [b.model.add(Entry("EnumEntry_Mode_On", 0)),
               b.model.add(Entry("EnumEntry_Mode_Off", 1, gates={"pIsAvailable": b.gates[0]})),
               b.model.add(Entry("EnumEntry_Mode_Gone", 2, gates={"pIsImplemented": b.gates[1]}))]
    b.model.add(Enumeration("Mode", entries, value=1))
    return [("Gate0", "set_value", (0,)), ("Mode", "value", ()),
            ("Mode", "get_int_value", (True, False)), ("Mode", "to_string", (True, False)),
            ("Gate0", "set_value", (1,)), ("Gate1", "set_value", (0,)), ("Mode", "get_int_value", (True, False))]


def _gated_gates(b):
    outer = b.model.add(Integer("Outer", value=1, gates={"pIsAvailable": b.gates[0]}))
    for element in GATES:
        b.model.add(Integer(element[3:], value=5, gates={element: outer}))
    gone = b.model.add(Integer("Gone", value=1, gates={"pIsImplemented": b.gates[1]}))
    b.model.add(Integer("UnderGone", value=5, gates={"pIsLocked": gone}))
    return [("Gate0", "set_value", (0,)), ("Available", "value", ()), ("Gate0", "set_value", (1,)),
            ("Locked", "value", ()), ("Gate1", "set_value", (0,)), ("UnderGone", "value", ())]


def _absent_limit_nodes(b):
    high = b.model.add(Integer("High", value=10, gates={"pIsAvailable": b.gates[0]}))
    low = b.model.add(Integer("Low", value=0, gates={"pIsImplemented": b.gates[1]}))
    b.model.add(Integer("Capped", value=5, hi=high))
    b.model.add(Integer("Floored", value=5, lo=low))
    return [("Capped", "set_value", (6, True)), ("Gate0", "set_value", (0,)), ("Capped", "value", ()),
            ("Capped", "max", ()), ("Capped", "set_value", (7, True)), ("Gate1", "set_value", (0,)),
            ("Floored", "value", ())]


def _absent_command_value(b):
    code = b.model.add(Integer("Code", value=1, gates={"pIsAvailable": b.gates[0]}))
    reg = b.model.add(IntReg("StartReg", b.address(), 4, "LittleEndian", "Unsigned", "RW"))
    b.model.add(Command("Start", reg, code))
    return [("Start", "execute", (True,)), ("Gate0", "set_value", (0,)), ("Start", "execute", (True,)),
            ("Start", "to_string", (False, False))]


def _float_over_integer_minimum(b):
    even = b.model.add(Integer("Even", value=0, lo=0, hi=100, inc=2))
    b.model.add(Float("FromThree", target=even, lo=3.0))
    whole = b.model.add(Integer("Whole", value=0, hi=100))
    b.model.add(Float("FromHalf", target=whole, lo=2.5))
    return [("FromThree", "set_value", (4.0, True)), ("FromThree", "set_value", (10.0, True)),
            ("FromHalf", "set_value", (3.0, True)), ("FromHalf", "set_value", (10.0, True)),
            ("FromHalf", "set_value", (50.0, True)), ("Whole", "value", ())]


def _display_through_value(b):
    exposure = b.model.add(FloatReg("ExposureReg", b.address(), 8, "LittleEndian", "RW"))
    exposure.unit, exposure.notation, exposure.precision = "ms", "Fixed", 2
    b.model.add(Float("Exposure", target=exposure))
    width = b.model.add(IntReg("WidthReg", b.address(), 4, "LittleEndian", "Unsigned", "RW"))
    width.unit = "px"
    b.model.add(Integer("Width", target=width))
    pitch = b.model.add(Integer("Pitch", value=3))
    pitch.unit = "um"
    b.model.add(Float("PitchReal", target=pitch))
    return [("Exposure", "set_value", (3.14159, True)), ("Exposure", "to_string", (False, False)),
            ("Exposure", "unit", ()), ("Exposure", "display_notation", ()), ("Exposure", "display_precision", ()),
            ("Width", "unit", ()), ("PitchReal", "unit", ()), ("PitchReal", "display_precision", ())]


def _entry_symbolic(b):
    entries = [b.model.add(Entry("EnumEntry_PixelFormat_PixelFormat_Mono8", 1, symbolic="Mono8")),
               b.model.add(Entry("EnumEntry_PixelFormat_Mono16", 2))]
    b.model.add(Enumeration("PixelFormat", entries, value=1))
    return [("PixelFormat", "symbolics_list", ()), ("PixelFormat", "to_string", (False, False)),
            ("PixelFormat", "from_string", ("Mono16",)), ("PixelFormat", "from_string", ("Mono8",)),
            ("PixelFormat", "value", ()), ("EnumEntry_PixelFormat_PixelFormat_Mono8", "symbolic_value", ())]


def _address_texts(b):
    address = b.model.add(IntReg("IpReg", b.address(), 4, "BigEndian", "Unsigned", "RW", representation="IPV4Address"))
    b.model.add(Integer("CurrentIp", target=address))
    b.model.add(Integer("Mac", value=207553698604, representation="MACAddress"))
    b.model.add(Integer("Flag", value=1, representation="Boolean"))
    return [("IpReg", "set_value", (3232235786, True)), ("CurrentIp", "to_string", (False, False)),
            ("CurrentIp", "from_string", ("10.0.0.1",)), ("IpReg", "value", ()),
            ("Mac", "to_string", (False, False)), ("Mac", "from_string", ("00:11:22:33:44:55",)), ("Mac", "value", ()),
            ("Flag", "to_string", (False, False)), ("Flag", "from_string", ("false",)), ("Flag", "value", ())]


def _enumeration_over_absent_register(b):
    reg = b.model.add(IntReg("ModeReg", b.address(), 1, "LittleEndian", "Unsigned", "RW",
                             gates={"pIsImplemented": b.gates[0]}))
    b.model.add(Enumeration("Mode", [b.model.add(Entry("EnumEntry_Mode_On", 1, gates={"pIsAvailable": b.gates[1]}))],
                            target=reg))
    return [("Gate1", "set_value", (0,)), ("Gate0", "set_value", (0,)), ("Mode", "value", ())]


def _float_over_float_grid(b):
    # the inner node's steps lie at 0.1 + 0.5k; a node over it without a step of its own takes what it takes
    inner = b.model.add(Float("Inner", value=0.1, lo=0.1, hi=100.0, inc=0.5))
    b.model.add(Float("Outer", target=inner))
    b.model.add(Float("OuterFrom", target=inner, lo=0.2))
    odd = b.model.add(Integer("Odd", value=1, lo=1, hi=99, inc=2))
    middle = b.model.add(Float("Middle", target=odd))
    b.model.add(Float("Top", target=middle, lo=2.0))
    return [("Outer", "min", ()), ("Outer", "inc", ()), ("Outer", "set_value", (0.6, True)),
            ("OuterFrom", "set_value", (1.1, True)), ("Inner", "value", ()), ("Top", "set_value", (3.0, True)),
            ("Odd", "value", ())]


def _integer_limits_from_floats(b):
    limits = {name: b.model.add(Float(name, value=v)) for name, v in
              (("Low", 2.5), ("High", 9.5), ("Step", 1.5), ("NegLow", -2.5), ("NegHigh", -0.5), ("Short", 2.49))}
    b.model.add(Integer("Rounded", value=3, lo=limits["Low"], hi=limits["High"], inc=limits["Step"]))
    b.model.add(Integer("Negative", value=-1, lo=limits["NegLow"], hi=limits["NegHigh"], inc=limits["Short"]))
    return [(n, limit, ()) for n in ("Rounded", "Negative") for limit in ("min", "max", "inc")] + \
        [("Rounded", "set_value", (3, True)), ("Negative", "set_value", (-3, True))]


def _infinite_limits(b):
    b.model.add(Float("Unbounded", value=0.0, lo=-math.inf, hi=math.inf))
    return [("Unbounded", "min", ()), ("Unbounded", "max", ()), ("Unbounded", "set_value", (math.inf, True)),
            ("Unbounded", "value", ())]


def _entry_display_name(b):
    entries = [b.model.add(Entry("EnumEntry_PixelFormat_Mono8", 1)),
               b.model.add(Entry("EnumEntry_PixelFormat_PixelFormat_Mono16", 2, symbolic="Mono16")),
               b.model.add(Entry("EnumEntry_PixelFormat_Mono12", 3))]
    entries[2].display_name_given = "Mono 12"
    b.model.add(Enumeration("PixelFormat", entries, value=1))
    return [(e.name, "display_name", ()) for e in entries] + [("PixelFormat", "display_name", ())]


def _texts_as_written(b):
    text = b.model.add(String("Padded", value="  padded  "))
    text.tooltip, text.display_name_given, text.description = "\n    First line\n    second line\n  ", "  Shown  ", " d "
    lines = b.model.add(String("Lines", value="\n    v\n  "))
    lines.display_name_given = "\tName\t"
    timed = b.model.add(Integer("Timed", value=5))
    timed.unit = " ms "
    return [(n, call, ()) for n in ("Padded", "Lines") for call in ("value", "tooltip", "display_name", "description")] + \
        [("Padded", "to_string", (False, False)), ("Timed", "unit", ())]


def _node_links(b):
    own = b.model.add(Integer("Own", value=1))
    uncached = b.model.add(IntReg("Uncached", b.address(), 4, "LittleEndian", "Unsigned", "RW", cachable="NoCache"))
    reg = b.model.add(IntReg("Reg", b.address(), 4, "LittleEndian", "Unsigned", "RW"))
    b.model.add(Plain("Plain"))
    b.model.add(Integer("GatedByOwn", value=1, gates={"pIsAvailable": own}))
    live = b.model.add(Integer("Live", target=uncached))  # does not cache, as the register it reads
    gated = b.model.add(Float("GatedUncached", value=1.0, gates={"pIsLocked": live}))
    b.model.add(Float("OverGated", target=gated))
    b.model.add(Integer("OverUncached", target=uncached))
    b.model.add(Integer("Invalidated", value=1, invalidator=reg))
    b.model.add(Integer("All", target=b.model.add(Integer("Held", value=4)), lo=own, gates={"pIsAvailable": b.gates[0]}))
    b.model.add(Enumeration("Mode", [b.model.add(Entry("EnumEntry_Mode_On", 1)),
                                     b.model.add(Entry("EnumEntry_Mode_Off", 0, gates={"pIsAvailable": live}))],
                            target=reg, gates={"pIsImplemented": own}))
    b.model.add(Category("Group", [gated]))
    return ("Plain", "GatedByOwn", "GatedUncached", "OverGated", "OverUncached", "Invalidated", "All", "Mode",
            "EnumEntry_Mode_Off", "Group", "Own", "Reg")


def _plain_node(b):
    _node_links(b)
    return [("Plain", "principal_interface_type", ())]


def _category_visibility(b):
    # every visibility a category may state, over features of every visibility, none, and categories nested
    shown = {}
    for level in (None,) + VISIBILITIES:
        shown[level] = b.model.add(Integer(f"Shown{level}", value=1))
        shown[level].visibility_given = level
    mixes = [[], [None], ["Expert"], ["Guru", "Invisible"], ["Invisible"], ["Expert", "Beginner"]]
    categories = []
    for level in (None,) + VISIBILITIES:
        for i, mix in enumerate(mixes):
            c = b.model.add(Category(f"States{level}Mix{i}", [shown[x] for x in mix]))
            c.visibility_given = level
            categories.append(c)
    empty = b.model.add(Category("Empty", []))
    inner = b.model.add(Category("Inner", [shown["Guru"]]))
    outer = b.model.add(Category("Outer", [inner, empty]))
    outer.visibility_given = "Beginner"
    b.model.add(Category("Root", [outer, categories[2]]))
    b.model.add(Integer("Elsewhere", value=0))
    return [(c.name, "visibility", ()) for c in categories + [empty, inner, outer, b.model.nodes["Root"]]] + \
        [(n, "is_feature", ()) for n in ("Root", "Outer", "Inner", "ShownGuru", "ShownExpert", "Elsewhere")]


def _access_mode_cacheable(b):
    return [(n, "access_mode_cacheable", ()) for n in _node_links(b)]


def _children_and_parents(b):
    names = _node_links(b)
    return [("Reg", "parents_name", ()), ("Mode", "children_name", ()), ("EnumEntry_Mode_Off", "parents_name", ())] + \
        [(n, call, ()) for n in names for call in ("children_name", "parents_name")]


# Why: a verified write through <pValue> wrote the node it reached unverified, storing what that node's own
# verified write refuses; a node reading a listed integer did not see the list; a verified read of an
# enumeration answered a value whose entry is not available.
# Shapes camera descriptions use, each where the engine once disagreed with the reference: a gate whose own gate
# is closed raised from the access mode of what it gates; a limit or command value read from a node that is not
# there left the node readable and writable; a Float with a minimum of its own over an integer counted the
# integer's steps from that minimum and refused values the integer takes; a node without a unit, notation or
# precision of its own did not show those of the node it reads; an entry's <Symbolic> was not its name; an
# integer shown as an IPv4 or MAC address, or as a boolean, showed and took only numbers; an enumeration over a
# register that is not implemented, with no entry available, was not available rather than not implemented. A
# Float over a Float without a step of its own counted the inner node's steps from its own minimum or from 0, and
# refused values the inner node takes; an integer's limits read from a float were cut toward zero; infinite
# float limits were told as infinities. An entry without a display name showed its node name; a tool tip, a
# display name and a String's value lost their leading and trailing white space; a plain node was no IValue. A
# category showed the visibility it states rather than that of its most visible feature, and Root was no
# feature; a node gated by a node that caches had an access mode that could not be cached; an invalidated node
# listed the invalidating one among its parents, and an enumeration its entries among its children.
@pytest.mark.parametrize("script, with_reference, to_the_end", [
    (_verified_through, True, True), (_list_through, True, False), (_entry_not_available, True, True),
    (_gated_gates, True, True), (_absent_limit_nodes, True, True), (_absent_command_value, True, True),
    (_float_over_integer_minimum, True, True), (_display_through_value, True, True), (_entry_symbolic, True, True),
    (_address_texts, True, True), (_enumeration_over_absent_register, True, True),
    (_float_over_float_grid, True, True), (_integer_limits_from_floats, True, True), (_infinite_limits, True, True),
    (_entry_display_name, True, True), (_texts_as_written, True, True), (_plain_node, True, True),
    (_category_visibility, True, True), (_access_mode_cacheable, True, True), (_children_and_parents, True, True)],
    ids=["verified-at-every-node", "list-through-pvalue", "entry-not-available", "gated-gates",
         "absent-limit-nodes", "absent-command-value", "float-over-integer-minimum", "display-through-value",
         "entry-symbolic", "address-texts", "enumeration-over-absent-register", "float-over-float-grid",
         "integer-limits-from-floats", "infinite-limits", "entry-display-name", "texts-as-written", "plain-node",
         "category-visibility", "access-mode-cacheable", "children-and-parents"])
def test_scripted_agreement(pk, ts, script, with_reference, to_the_end):
    compared = run_script(pk, ts, script, with_reference=with_reference and reference is not None)
    assert compared or not to_the_end or reference is None, "the reference was left behind"


# ---- scripted cases against the reference alone -----------------------------------------------------------------
# Shapes the model does not follow: the nodes whose callbacks a call fires, a node's properties and texts, registers
# placed or sized by nodes that do not cache. Each is a description and a script of calls made on the engine and on
# the reference alike; after each call its outcome and the nodes whose callbacks it fired (once each) must agree.
# ("device", address, bytes) changes the device's memory behind every node's back; the engine's memory is written
# through a register that no node reads.

DEVICE_BYTES = 0x400


def _ints(*names_values):
    return "".join(f'<Integer Name="{n}"><Value>{v}</Value></Integer>' for n, v in names_values)


def _int_reg(name, place, more="", cachable=""):
    return (f'<IntReg Name="{name}">{place}<AccessMode>RW</AccessMode><pPort>Device</pPort>{cachable}{more}'
            '<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>')


_CATEGORIES = ('<Category Name="Root"><pFeature>Outer</pFeature></Category>'
               '<Category Name="Outer"><pFeature>Inner</pFeature><pFeature>Plain</pFeature></Category>'
               '<Category Name="Inner"><pFeature>Gone</pFeature><pFeature>Polled</pFeature></Category>'
               '<Category Name="Lone"><pFeature>Gone</pFeature></Category>'
               '<Category Name="Control"><pFeature>Selector</pFeature><pFeature>Go</pFeature>'
               '<pFeature>Twin</pFeature><pFeature>Choice</pFeature></Category>'
               '<Integer Name="Gone"><pIsImplemented>Gate</pIsImplemented><Value>1</Value></Integer>'
               '<Integer Name="Twin"><pIsAvailable>Gate</pIsAvailable><Value>1</Value></Integer>'
               '<Integer Name="Over"><pValue>Plain</pValue></Integer>'
               '<Integer Name="Selector"><Value>0</Value><pSelected>Selected</pSelected></Integer>'
               '<Command Name="Go"><pValue>Plain</pValue><CommandValue>5</CommandValue></Command>'
               '<Enumeration Name="Choice"><EnumEntry Name="A"><Value>0</Value></EnumEntry>'
               '<EnumEntry Name="B"><pIsAvailable>Gate</pIsAvailable><Value>1</Value></EnumEntry>'
               '<Value>0</Value></Enumeration>'
               + _int_reg("Polled", "<Address>0x10</Address><Length>4</Length>", "<PollingTime>100</PollingTime>")
               + _ints(("Plain", 1), ("Gate", 1), ("Selected", 0)))

# A register placed by a node that does not cache, with views of it; a string and a raw register sized by one.
_MOVING = (_int_reg("Place", "<Address>0x0</Address><Length>4</Length>", cachable="<Cachable>NoCache</Cachable>")
           + '<Integer Name="PlaceOver"><pValue>Place</pValue></Integer>'
           + _int_reg("Moving", "<pAddress>Place</pAddress><Length>4</Length>",
                      cachable="<Cachable>WriteThrough</Cachable>")
           + _int_reg("MovingOver", "<pAddress>PlaceOver</pAddress><Length>4</Length>")
           + _int_reg("Offset", "<Address>0x0</Address><pAddress>Place</pAddress><Length>4</Length>")
           + '<MaskedIntReg Name="Field"><pAddress>Place</pAddress><Length>4</Length><AccessMode>RW</AccessMode>'
             '<pPort>Device</pPort><LSB>0</LSB><MSB>7</MSB><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>'
             '</MaskedIntReg>'
           + '<FloatReg Name="Real"><pAddress>Place</pAddress><Length>4</Length><AccessMode>RW</AccessMode>'
             '<pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>'
           + '<Integer Name="Shown"><pValue>Moving</pValue></Integer>'
           + '<Float Name="Scaled"><pValue>Moving</pValue></Float>'
           + '<Boolean Name="Flag"><pValue>Moving</pValue><OnValue>22</OnValue><OffValue>11</OffValue></Boolean>'
           + '<Enumeration Name="Mode"><EnumEntry Name="Eleven"><Value>11</Value></EnumEntry>'
             '<EnumEntry Name="TwentyTwo"><Value>22</Value></EnumEntry><pValue>Moving</pValue></Enumeration>'
           + _int_reg("Size", "<Address>0x4</Address><Length>4</Length>", cachable="<Cachable>NoCache</Cachable>")
           + '<StringReg Name="Text"><Address>0x100</Address><pLength>Size</pLength><AccessMode>RW</AccessMode>'
             '<pPort>Device</pPort></StringReg>'
           + '<Register Name="Raw"><Address>0x200</Address><pLength>Size</pLength><AccessMode>RW</AccessMode>'
             '<pPort>Device</pPort><Cachable>WriteThrough</Cachable></Register>')
_MOVING_VIEWS = ("Moving", "MovingOver", "Offset", "Field", "Real", "Shown", "Scaled", "Flag", "Mode")


def _le(v):
    return v.to_bytes(4, "little")


def _extension(shape):
    return f'<Integer Name="{shape}"><Extension>{EXTENSION_SHAPES[shape]}</Extension><Value>1</Value></Integer>'


EXTENSION_SHAPES = {
    "Nested": '<Outer><Inner>x</Inner></Outer><Empty/>',
    "Attributes": '<Item Key="k" Other=\'v&amp;w\' Named="&quot;q&apos;">t</Item><Bare b="2" a="1"/>',
    "Text": '<A>  x\n y &lt;z&gt; &amp; </A><B><![CDATA[<raw>]]></B><C>pre <D/> post</C>',
    "Layout": '\n      <A>\n        <B>1</B>\n      </A>\n      <!-- a comment -->\n      <C>   </C>\n    ',
    "Prefixed": '<my:A xmlns:my="urn:x" my:k="1" z="2"><my:B/></my:A>',
}

REFERENCE_SCRIPTS = {
    # every category above a node whose callbacks fire fires too, through any depth, also when its access
    # mode goes from RO to NI as its last implemented feature goes, and when a category's own mode is imposed
    "category-callbacks": (_CATEGORIES, [
        ("set", "Plain", 2), ("set", "Gate", 0), ("access", "Lone"), ("access", "Inner"), ("set", "Gate", 1),
        ("invalidate", "Gone"), ("poll", 100), ("impose", "Gone", "RO"),
        ("impose", "Inner", "RO"), ("invalidate", "Outer"), ("set", "Over", 3), ("get", "Plain", False, True),
        ("set", "Selector", 1), ("set", "Selected", 2), ("execute", "Go"), ("from_string", "Choice", "B"),
        ("invalidate_all",)]),
    # the inner markup of <Extension>, as written but for what XML itself does not keep; a text of blanks, and
    # one in parts, as written
    "extension-markup": ("".join(_extension(s) for s in EXTENSION_SHAPES) +
                         '<Integer Name="Blank"><ToolTip>   </ToolTip><Value>1</Value></Integer>'
                         '<Integer Name="Parts"><ToolTip>\n  <![CDATA[a<]]>b\n</ToolTip><Value>1</Value></Integer>',
                         [("property", s, "Extension") for s in EXTENSION_SHAPES] +
                         [("tooltip", "Blank"), ("tooltip", "Parts")]),
    # a register placed by a node that does not cache does not cache, whatever it states, and neither do the
    # nodes over it; a register sized by such a node reads again once its length changed
    "moving-registers": (_MOVING, [("caching", n) for n in ("Place", "PlaceOver", "Moving", "MovingOver", "Offset",
                                                           "Field", "Real", "Shown", "Scaled", "Flag", "Mode", "Size",
                                                           "Text", "Raw")] + [
        ("device", 0x0, _le(0x300)), ("device", 0x300, _le(11)), ("device", 0x380, _le(22)),
        ("device", 0x4, _le(8)), ("device", 0x100, b"abcdefgh"), ("device", 0x200, b"ABCDEFGH")] +
        [("get", n, False, False) for n in _MOVING_VIEWS + ("Text",)] + [("device", 0x4, _le(4))] +
        [("get", n, False, False) for n in ("Text", "Raw")] + [("device", 0x0, _le(0x380))] +
        [("get", n, verify, False) for verify in (True, False) for n in _MOVING_VIEWS] +
        [("device", 0x4, _le(8)), ("get", "Raw", False, False), ("device", 0x0, _le(0x300)),
         ("set", "Moving", 33), ("device", 0x0, _le(0x380)), ("get", "Shown", False, False)]),
}


# Both bindings take a read neither verified nor past the cache only as the value.
def _engine_side(pk, nm, names, fired):
    device_side = pk.PyIRegister(nm.get_node("DeviceSide"))

    def view(name):
        node = nm.get_node(name)
        return getattr(pk, "Py" + node.principal_interface_type.name)(node)

    calls = {"set": lambda v, x: v.set_value(x), "execute": lambda v: v.execute(),
             "from_string": lambda v, x: v.from_string(x),
             "get": lambda v, *a: (v.get_value if hasattr(v, "get_value") else v.get_int_value)(*a) if any(a)
             else v.value,
             "access": lambda v: v.node.access_mode, "caching": lambda v: v.node.caching_mode,
             "invalidate": lambda v: v.node.invalidate_node(),
             "impose": lambda v, m: v.node.impose_access_mode(getattr(pk.EGCAccessMode, m)),
             "property": lambda v, p: v.node.get_property(p), "tooltip": lambda v: v.node.tooltip}
    def record(node, name):
        fired.append(name)

    # the callable is held weakly and a registration lasts as long as its node object: the side keeps both
    keep = [record] + [nm.get_node(n) for n in names]
    for node, name in zip(keep[1:], names):
        node.register_callback(record, name)
    return view, calls, {"poll": nm.poll, "invalidate_all": nm.invalidate_nodes}, \
        lambda memory: device_side.set_value(bytes(memory)), keep


def _reference_side(ref, names, fired):
    def device(memory):
        ref.mem[:len(memory)] = memory

    calls = {"set": lambda r, x: r.set(x) if _register(r) else r.set_value(x), "execute": lambda r: r.execute(),
             "from_string": lambda r, x: r.from_string(x),
             "get": lambda r, *a: r.get(r.length, *a) if _register(r) else
             r.get_int_value(*a) if isinstance(r, reference.IEnumeration) else r.get_value(*a) if any(a) else
             r.value,
             "access": lambda r: r.node.get_access_mode(), "caching": lambda r: r.node.caching_mode,
             "invalidate": lambda r: r.node.invalidate_node(),
             "impose": lambda r, m: r.node.impose_access_mode(getattr(reference.EAccessMode, m)),
             "property": lambda r, p: r.node.get_property(p), "tooltip": lambda r: r.node.tooltip}
    keep = [reference.register(ref.node(n), lambda node, n=n: fired.append(n)) for n in names]
    return ref.value, calls, {"poll": ref.nm.poll, "invalidate_all": ref.nm._invalidate_nodes}, device, keep


@pytest.mark.parametrize("case", sorted(REFERENCE_SCRIPTS))
def test_scripted_case_agrees_with_the_reference(pk, ts, case):
    needs_reference()
    body, script = REFERENCE_SCRIPTS[case]
    xml = (ROOT + '<Port Name="Device"/>' + body + f'<Register Name="DeviceSide"><Address>0x0</Address><Length>'
           f'{DEVICE_BYTES}</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>'
           '</RegisterDescription>').encode()
    names = [n for tag, n in re.findall(r'<(\w+) Name="(\w+)"', body) if tag != "EnumEntry"]
    nm, ref, memory = ts.nodemap_from_xml(xml), Reference(xml), bytearray(DEVICE_BYTES)
    fired = {"engine": [], "reference": []}
    try:
        sides = {"engine": _engine_side(pk, nm, names, fired["engine"]),
                 "reference": _reference_side(ref, names, fired["reference"])}
        for what, *args in script:
            if what == "device":
                memory[args[0]:args[0] + len(args[1])] = args[1]
                for _, _, _, device, _ in sides.values():
                    device(memory)
            seen = {}
            for side, (view, calls, map_calls, _, _) in sides.items():
                fired[side].clear()
                if what == "device":
                    continue
                try:
                    result = map_calls[what](*args) if what in map_calls else calls[what](view(args[0]), *args[1:])
                    seen[side] = ("ok", plain(result), sorted(fired[side]))
                except Exception:  # noqa: BLE001 — only that a call raised is compared
                    seen[side] = ("raised", sorted(fired[side]))
            assert seen.get("engine") == seen.get("reference"), \
                f"{case}: {what}{tuple(args)}: engine {seen['engine']}, reference {seen['reference']}"
    finally:
        ts.release_nodemap(nm)


def _fits(b):
    b.model.add(IntReg("Byte", b.address(), 1, "LittleEndian", "Unsigned", "RW"))
    return [("Byte", "set_value", (300, False))]


def _fraction(b):
    b.model.add(Float("Real", target=b.model.add(IntReg("Reg", b.address(), 4, "LittleEndian", "Signed", "RW"))))
    return [("Real", "set_value", (1.5, False))]


def _single_range(b):
    b.model.add(FloatReg("Single", b.address(), 4, "LittleEndian", "RW"))
    return [("Single", "set_value", (1e39, False))]


def _unknown_value(b):
    b.model.add(Enumeration("Mode", [b.model.add(Entry("EnumEntry_Mode_Off", 0))]))
    return [("Mode", "set_int_value", (5, False))]


def _too_long(b):
    b.model.add(String("Text", value="", max_length=4))
    return [("Text", "set_value", ("abcdefgh", False))]


def _own_max_length(b):
    b.model.add(String("Text", value=""))
    return [("Text", "set_value", ("x" * 5000, False))]


# Each deliberate departure from GenApi met by a script, as SCRIPTED_DEPARTURES (the model is the oracle here).
SCRIPTED_DELIBERATE = {"unverified-write-fits": _fits, "float-to-integer-fraction": _fraction,
                       "single-range": _single_range, "enumeration-unknown-value": _unknown_value,
                       "string-too-long": _too_long, "string-own-max-length": _own_max_length}


@pytest.mark.parametrize("row", sorted(SCRIPTED_DELIBERATE))
def test_each_scripted_deliberate_difference(pk, ts, row):
    reached.discard(row)
    run_script(pk, ts, SCRIPTED_DELIBERATE[row], with_reference=False)
    assert row in reached


def test_random_feature_sets_agree_with_the_reference(pk, ts):
    needs_reference()
    for i in range(SETS // 3):
        run_pair(pk, ts, schema_only(random_set(SEED * 100019 + i)), with_reference=True, device_changes=i % 3 == 2)


def test_random_feature_sets_agree_with_the_model(pk, ts):
    for i in range(SETS):
        run_pair(pk, ts, random_set(SEED * 100003 + i))


def documented_rows(heading):
    """The rows of the table under heading in docs/genapi-engine.md, up to the next heading."""
    doc = (pathlib.Path(__file__).parent.parent / "docs" / "genapi-engine.md").read_text()
    section = doc.split(heading + "\n", 1)[1].split("\n#", 1)[0]
    return dict(re.findall(r"^\| `([a-z0-9-]+)` \| (.+?) \|$", section, re.M))


def test_every_deliberate_difference_is_reached_and_documented(pk, ts):
    # runs after the others in file order; on its own, or where they missed a row, each row's script reaches it
    assert set(SCRIPTED_DELIBERATE) == set(DELIBERATE)
    for row in sorted(set(DELIBERATE) - reached):
        run_script(pk, ts, SCRIPTED_DELIBERATE[row], with_reference=False)
    assert reached == set(DELIBERATE)
    assert documented_rows("## Agreement with GenApi, and where the engine departs from it") == DELIBERATE


def test_every_departure_from_the_reference_is_reached_and_documented(pk, ts):
    # runs after the reference's comparisons in file order; on its own, or where they missed a row, each row's
    # script reaches it
    assert documented_rows("### Where the engine departs from the reference") == REFERENCE_ROWS
    assert set(SCRIPTED_DEPARTURES) == set(REFERENCE_ROWS)
    needs_reference()
    for row in sorted(set(REFERENCE_ROWS) - reference_reached):
        run_script(pk, ts, SCRIPTED_DEPARTURES[row], with_reference=True)
    assert reference_reached == set(REFERENCE_ROWS)
