"""scripts/check_layers.py on small made-up trees: the CI stage trusts it to see a cycle when one appears."""
import pathlib
import subprocess
import sys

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
                     'src/runtime/b.h:3 includes "core/a.h")']


def test_sdk_folders_and_a_clean_tree(tmp_path):
    files = {
        "sdk/ip/filters/f.cpp": '#include "ip/files/g.h"\n#include "tl/t.h"\n#include "Tarvo/T.h"\n',
        "sdk/ip/files/g.h": '#include "../filters/f.h"\n',
        "sdk/ip/filters/f.h": "",
        "sdk/tl/t.h": '#include "Tarvo/T.h"\n',
        "sdk/include/Tarvo/T.h": '#include "GenApi/G.h"\n',
        "sdk/include/GenApi/G.h": "",
    }
    assert check(tmp_path, files) == (0, ["check_layers: 4 folders, 4 include edges between them, no cycle"])
    files["sdk/include/GenApi/G.h"] = '#include "tl/t.h"\n'  # found under sdk/, the private root
    status, lines = check(tmp_path, files)
    assert status == 1
    assert lines == [
        'include cycle: sdk/include/GenApi -> sdk/tl -> sdk/include/Tarvo -> sdk/include/GenApi '
        '(sdk/include/GenApi/G.h:1 includes "tl/t.h"; sdk/tl/t.h:1 includes "Tarvo/T.h"; '
        'sdk/include/Tarvo/T.h:1 includes "GenApi/G.h")']
