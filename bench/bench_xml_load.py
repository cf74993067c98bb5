"""Node-map load and invalidation cost against document size: each shape is loaded at doubling sizes, so a
linear cost shows as a time ratio near 2 per doubling and a quadratic one near 4.

Run with the package installed:  python bench/bench_xml_load.py [largest size, default 64000]
Shapes: one node with many child elements (features of a category, entries of an enumeration, properties of
distinct names, invalidators) and fan-in through <pInvalidator> (many nodes invalidated by one), timed for
the load and for the first write of the invalidating node.
Goal: every ratio below 3 (linear gives 2, n log n a little more, quadratic 4); memory and cache effects
add a little at the larger sizes.
"""
import sys
import time

import pelkora.pelkora as pk
import pelkora._testsupport as ts

HEAD = '<?xml version="1.0" encoding="utf-8"?>\n<RegisterDescription ModelName="Bench" VendorName="Pelkora" ' \
       'SchemaMajorVersion="1" SchemaMinorVersion="1">\n'
TAIL = '<Port Name="Device"/>\n</RegisterDescription>\n'


def features(n):
    body = "".join(f"<Integer Name='F{i}'><Value>0</Value></Integer>" for i in range(n))
    return "<Category Name='Root'>" + "".join(f"<pFeature>F{i}</pFeature>" for i in range(n)) + "</Category>" + body


def entries(n):
    return "<Enumeration Name='E'>" + "".join(f"<EnumEntry Name='V{i}'><Value>{i}</Value></EnumEntry>"
                                              for i in range(n)) + "<Value>0</Value></Enumeration>"


def properties(n):
    return "<Integer Name='P'>" + "".join(f"<Extra{i}>x</Extra{i}>" for i in range(n)) + "<Value>0</Value></Integer>"


def fan_out(n):
    return "".join(f"<Integer Name='S{i}'><Value>0</Value></Integer>" for i in range(n)) + \
        "<Integer Name='Target'>" + "".join(f"<pInvalidator>S{i}</pInvalidator>" for i in range(n)) + \
        "<Value>0</Value></Integer>"


def fan_in(n):
    return "<Integer Name='Source'><Value>0</Value></Integer>" + "".join(
        f"<Integer Name='D{i}'><pInvalidator>Source</pInvalidator><Value>0</Value></Integer>" for i in range(n))


def run(shape, n):
    xml = (HEAD + shape(n) + TAIL).encode()
    start = time.perf_counter()
    nm = ts.nodemap_from_xml(xml)
    load = time.perf_counter() - start
    write = None
    if shape is fan_in:
        source = pk.PyIInteger(nm.get_node("Source"))
        start = time.perf_counter()
        source.value = 1
        write = time.perf_counter() - start
    ts.release_nodemap(nm)
    return len(xml), load, write


def main():
    largest = int(sys.argv[1]) if len(sys.argv) > 1 else 64000
    sizes = []
    n = 1000
    while n <= largest:
        sizes.append(n)
        n *= 2
    worst = 0.0
    for shape in (features, entries, properties, fan_out, fan_in):
        print(f"{shape.__name__}:")
        previous = None
        for n in sizes:
            size, load, write = run(shape, n)
            line = f"  n={n:>7}  {size / 1e6:6.2f} MB  load {load * 1e3:8.1f} ms"
            if write is not None:
                line += f"  first write {write * 1e3:8.1f} ms"
            if previous and previous[0] > 0.005:  # ratios of times too short to measure say nothing
                ratio = load / previous[0]
                line += f"  load x{ratio:.2f}"
                worst = max(worst, ratio)
                if write is not None and previous[1] > 0.005:
                    line += f"  write x{write / previous[1]:.2f}"
                    worst = max(worst, write / previous[1])
            print(line)
            previous = (load, write)
    print(f"largest ratio per doubling: {worst:.2f} (linear: 2, quadratic: 4)")


if __name__ == "__main__":
    main()
