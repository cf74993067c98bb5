"""scripts/check_layers.py on small made-up trees: the CI stage trusts it to see a cycle when one appears."""
import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "check_layers.py"


def check(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    result = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout.splitlines()


def test_a_cycle_is_reported_with_one_include_per_edge(tmp_path):
    status, lines = check(tmp_path, {
        "src/core/a.h": '#pragma once\n#include "GenApi/GenApi.h"\n',
        "src/core/a.cpp": '#include "a.h"\n#include "runtime/b.h"\n',
        "src/runtime/b.h": '#pragma once\n// #include "nowhere.h"\n#  include "core/a.h"\n',
        "src/runtime/c.cpp": '#include "generated.h"\n',
        "sdk/include/GenApi/GenApi.h": "#pragma once\n",
    })
    assert status == 1
    assert lines == ['include cycle: src/core -> src/runtime -> src/core (src/core/a.cpp:2 includes "runtime/b.h"; '
                     'src/runtime/b.h:3 includes "core/a.h")',
                     'layer break: src/core includes src/runtime, which sits above it '
                     '(src/core/a.cpp:2 includes "runtime/b.h")']


def test_sdk_folders_and_a_clean_tree(tmp_path):
    files = {
        "sdk/ip/filters/f.cpp": '#include "ip/files/g.h"\n#include "tl/t.h"\n#include "Tarvo/T.h"\n',
        "sdk/ip/files/g.h": '#include "../filters/f.h"\n',
        "sdk/ip/filters/f.h": "",
        "sdk/tl/t.h": '#include "Tarvo/T.h"\n',
        "sdk/include/Tarvo/T.h": '#include "GenApi/G.h"\n',
        "sdk/include/GenApi/G.h": "",
    }
    assert check(tmp_path, files) == (
        0, ["check_layers: 4 folders, 4 include edges between them, no cycle, no layer break, "
                "no operation literal"])
    files["sdk/include/GenApi/G.h"] = '#include "tl/t.h"\n'  # found under sdk/, the private root
    status, lines = check(tmp_path, files)
    assert status == 1
    assert lines == [
        'include cycle: sdk/include/GenApi -> sdk/tl -> sdk/include/Tarvo -> sdk/include/GenApi '
        '(sdk/include/GenApi/G.h:1 includes "tl/t.h"; sdk/tl/t.h:1 includes "Tarvo/T.h"; '
        'sdk/include/Tarvo/T.h:1 includes "GenApi/G.h")']


# The transport layer and image processing share only what lies below them; an include between the two, or
# one from a lower room up into another, is refused even where no cycle closes.
ROOMS = {
    "src/core/c.h": "",
    "src/Tarvo/common/w.h": '#include "core/c.h"\n',
    "src/Tarvo/image/i.h": '#include "Tarvo/common/w.h"\n',
    "src/Tarvo/tl/t.cpp": '#include "Tarvo/common/w.h"\n',
    "src/Tarvo/ip/p.cpp": '#include "Tarvo/image/i.h"\n',
    "src/Tarvo/e.cpp": '#include "core/c.h"\n',
    "src/m.cpp": '#include "Tarvo/tl/t.cpp"\n#include "Tarvo/ip/p.cpp"\n',
}


@pytest.mark.parametrize("name, text, broken", [
    (None, None, None),
    ("src/Tarvo/ip/q.cpp", '#include "Tarvo/tl/t.cpp"\n',
     'src/Tarvo/ip includes src/Tarvo/tl, which sits beside it (src/Tarvo/ip/q.cpp:1 includes "Tarvo/tl/t.cpp")'),
    ("src/Tarvo/tl/u.cpp", '#include "../ip/p.cpp"\n',
     'src/Tarvo/tl includes src/Tarvo/ip, which sits beside it (src/Tarvo/tl/u.cpp:1 includes "../ip/p.cpp")'),
    ("src/Tarvo/image/j.cpp", '\n#include "Tarvo/tl/t.cpp"\n',
     'src/Tarvo/image includes src/Tarvo/tl, which sits above it (src/Tarvo/image/j.cpp:2 includes "Tarvo/tl/t.cpp")'),
    ("src/GenICam/GenApi/g.cpp", '#include "Tarvo/image/i.h"\n',
     'src/GenICam/GenApi includes src/Tarvo/image, which sits above it '
     '(src/GenICam/GenApi/g.cpp:1 includes "Tarvo/image/i.h")'),
])
def test_the_rooms_of_src_include_downwards_only(tmp_path, name, text, broken):
    files = dict(ROOMS)
    if name:
        files[name] = text
    status, lines = check(tmp_path, files)
    if broken is None:
        assert (status, lines) == (0, ["check_layers: 7 folders, 7 include edges between them, no cycle, "
                                       "no layer break, no operation literal"])
    else:
        assert (status, lines) == (1, ["layer break: " + broken])


# Image processing names the library's operations only through the macros that refuse a misspelt interface or
# function; a literal spelling one is refused with its place, wherever in the folder it stands. Comments, the
# include lines, character literals, numbers and other folders are left alone.
@pytest.mark.parametrize("text, spelt", [
    ('#include "Tarvo/IZtFilter.h"\n// "IZtFilter::Filter" in a comment\n/* "IZtA::B"\n */ int k = 1\'000;\n'
     'char q = \'"\'; const char* t = "pixel format IZt";\nauto op = PELKORA_OP(IZtFilter, Filter);\n', None),
    ('auto w = "IZtFilter::Filter";\n', (1, "IZtFilter::Filter")),
    ('\nFail(where, "x");\nFail("IZtConverter::Convert: image is null");\n', (3, "IZtConverter::Convert")),
    ('#define OP(m) "IZtVideoFiler::" #m\n', (1, "IZtVideoFiler::")),
    ('auto i = "IZtGammaCorrectionFilter";\n', (1, "IZtGammaCorrectionFilter")),
    ('auto f = "CreateIZtFilter";\n', (1, "CreateIZtFilter")),
    ('Fail("call IZtFilter::Filter failed");\n', (1, "IZtFilter::Filter")),  # anywhere in the literal
    ('auto f = "no CreateIZtFilter today";\n', (1, "CreateIZtFilter")),
    ('auto f = "Tarvo_IP::CreateIZtFilter";\n', (1, "Tarvo_IP::CreateIZtFilter")),
    ('auto r = R"(\n)" u8"IZtFiler::Save";\n', (2, "IZtFiler::Save")),
    ('auto r = R"x(IZtFiler::Save)x";\n', (1, "IZtFiler::Save")),
])
def test_operation_literals_are_refused_in_image_processing(tmp_path, text, spelt):
    files = {
        "sdk/ip/filters/f.cpp": text,
        "sdk/image/i.cpp": 'auto op = "CreateIZtImageBuffer";\n',  # outside the folder held to the macros
    }
    status, lines = check(tmp_path, files)
    if spelt is None:
        assert (status, lines) == (0, ["check_layers: 2 folders, 0 include edges between them, no cycle, "
                                       "no layer break, no operation literal"])
    else:
        line, name = spelt
        assert (status, lines) == (1, [f'operation literal: sdk/ip/filters/f.cpp:{line} spells "{name}"; name it by '
                                       f'PELKORA_OP, PELKORA_IFACE, PELKORA_METHOD or PELKORA_FN '
                                       f'(sdk/common/operation.h)'])
