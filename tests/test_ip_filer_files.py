"""Files as the file system sees them: every save follows symbolic links and refuses targets that are not
regular files, loaders never block on a FIFO, a recording reaches its registered name (or keeps its frames
under a name the error gives), and a recording cut short by the end of the interpreter leaves nothing."""
import errno
import gc
import json
import os
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

import numpy as np
import pytest

from conftest import run_python
from ip_support import image
from test_ip_filer_video import FFPROBE, needs_ffmpeg, riff_chunks
from test_tl_sim import lib, system  # noqa: F401


def mono8(pk, value=7):
    return image(pk, np.full((16, 24), value, np.uint8), "Mono8")


def record(pk, vf, count):
    img = mono8(pk)
    for n in range(count):
        vf.register_image(img, n)


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".pelkora-save-"))


# ---- every writer: links followed, what is not a regular file refused ----------------------------------------

def save_still(pk, system, path):
    with pk.create_filer(pk.EZtFilerType.StillImage) as f:
        f.save(mono8(pk), pk.EZtStillImageFileFormat.PNG, path)


def save_video(pk, system, path):
    with pk.create_filer(pk.EZtFilerType.Video) as f:
        f.register_filename(path)
        record(pk, f, 2)
        f.reset()


def save_bag(pk, system, path):
    with pk.create_featurebag() as bag:
        bag.store_string_to_bag("Width\t8\n")
        bag.save_to_file(path)


def save_graph(pk, system, path):
    with pk.create_filter(pk.EZtFilterType.GraphData) as f:
        f.apply_filter(mono8(pk))
        f.get_list().save(pk.EZtGraphDataFileFormat.TarvoRaw, path)


def save_port_xml(pk, system, path):
    system.port.save_xml_file(path)


SAVERS = {"still image": save_still, "video": save_video, "feature bag": save_bag, "graph data": save_graph,
          "port XML": save_port_xml}


@pytest.mark.parametrize("save", SAVERS.values(), ids=SAVERS.keys())
def test_a_save_replaces_the_file_a_link_names(pk, system, tmp_path, save):
    # Why: the temporary file was renamed over the link, so the link became a file and its target kept the
    # old content.
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "file"
    target.write_bytes(b"old")
    os.chmod(target, 0o604)
    (tmp_path / "link").symlink_to("real/file")
    save(pk, system, str(tmp_path / "link"))
    assert (tmp_path / "link").is_symlink() and target.read_bytes() != b"old"
    assert stat.S_IMODE(target.stat().st_mode) == 0o604
    assert os.listdir(tmp_path / "real") == ["file"] and sorted(os.listdir(tmp_path)) == ["link", "real"]


@pytest.mark.parametrize("save", SAVERS.values(), ids=SAVERS.keys())
@pytest.mark.parametrize("kind", ["fifo", "folder", "link to a fifo"])
def test_a_save_refuses_a_target_that_is_not_a_regular_file(pk, system, tmp_path, save, kind):
    # Why: a FIFO or a device node at the target was replaced by a regular file.
    os.mkfifo(tmp_path / "fifo")
    os.mkdir(tmp_path / "folder")
    os.symlink("fifo", tmp_path / "link to a fifo")
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(pk.PyZtError, match="cannot write .*(not a regular file|Is a directory)"):
        save(pk, system, str(tmp_path / kind))
    assert sorted(os.listdir(tmp_path)) == before and stat.S_ISFIFO(os.stat(tmp_path / "fifo").st_mode)
    assert os.listdir(tmp_path / "folder") == []


NOBODY, OTHER, THIRD = 65534, 65533, 65532
TESTS = os.path.dirname(os.path.abspath(__file__))

SAVE_EACH = """
import json, os, subprocess, sys
sys.path.insert(0, {tests!r})
import pelkora.pelkora as pk
from test_ip_filer_files import SAVERS, leftovers
pk.initialize()
system = pk.create_system()
{prepare}
results = {{}}
for path in {paths!r}:
    try:
        SAVERS[{saver!r}](pk, system, path)
        results[path] = None
    except pk.PyZtError as e:
        results[path] = str(e)
    if {look!r}:
        try:
            with open(path, "rb") as f:
                changed = f.read() != b"old"
        except FileNotFoundError:
            changed = False
        results[path] = [results[path], changed, leftovers(os.path.dirname(path))]
print(json.dumps(results))
"""
AS_NOBODY = f"""
os.setgroups([])
os.setgid({NOBODY})
os.setuid({NOBODY})  # root's capabilities go with it
"""


def save_each(saver, paths, prepare="", look=False):
    """The code of a fresh interpreter that runs `prepare`, saves to each of `paths` with `saver` and prints, by
    path, the error message or None; with `look`, [that, whether the file changed, the temporary files left
    beside it]."""
    return SAVE_EACH.format(tests=TESTS, prepare=prepare, paths=list(paths), saver=saver, look=look)


FLUSHED = {"video", "feature bag", "port XML"}  # long or valuable work; stills and graph data are made again


@pytest.mark.parametrize("saver", SAVERS.keys())
def test_a_recording_or_a_settings_file_is_on_the_disk_before_it_replaces_the_old(pk, ts, system, tmp_path, saver):
    # Why: every save closed and renamed with nothing flushed: after a power cut a recording or a settings file
    # came back empty, the old content lost with it. The file's flush comes before the rename, so its failure
    # leaves the old file; a still or graph data is not flushed, as Pillow's and OpenCV's saves are not.
    target = tmp_path / "file"
    target.write_bytes(b"old")
    ts.sim_fail_file_flush(1, errno.EIO)
    try:
        if saver in FLUSHED:
            with pytest.raises(pk.PyZtError, match=f"cannot write '{target}': Input/output error"):
                SAVERS[saver](pk, system, str(target))
        else:
            SAVERS[saver](pk, system, str(target))
    finally:
        ts.sim_fail_file_flush(0, 0)
    assert (target.read_bytes() == b"old") == (saver in FLUSHED)
    assert len(leftovers(tmp_path)) == (saver == "video")  # a recording keeps its frames


def run_in_own_mounts(flags, mounts, code):
    """Runs code in a fresh interpreter in a mount namespace of its own (`unshare` with `flags`), after the
    commands in `mounts`; skips where they cannot be run there. The mounts go with the namespace."""
    if not shutil.which("unshare"):
        pytest.skip("unshare is not installed: no mount namespace of a test's own")
    script = " && ".join(shlex.join(m) for m in mounts)
    probe = subprocess.run(["unshare", flags, "sh", "-c", script], capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        pytest.skip(f"cannot mount in a namespace of a test's own: {probe.stderr.strip()}")
    r = subprocess.run(["unshare", flags, "sh", "-c", script + ' && exec "$0" -c "$1"', sys.executable, code],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


@pytest.mark.parametrize("saver", SAVERS.keys())
def test_a_new_file_is_saved_where_one_more_file_fits(tmp_path, saver):
    # Why: the mode of a new file was found on a second file made while the temporary file was open: on a file
    # system with one inode left, where open(O_CREAT) works, a save failed after writing all its bytes ("No
    # space left on device") and a recording kept its frames in a hidden file.
    small = tmp_path / "small"
    small.mkdir()
    code = save_each(saver, [str(small / "new")], look=True)
    result = run_in_own_mounts("-rm", [["mount", "-t", "tmpfs", "-o", "nr_inodes=2", "tmpfs", str(small)]], code)
    assert result == {str(small / "new"): [None, True, []]}


@pytest.fixture
def ext4(tmp_path):
    """An empty ext4 file system image, for chattr's attributes (tmpfs has none); mounting it needs root."""
    if os.geteuid() != 0 or not shutil.which("mkfs.ext4") or not shutil.which("chattr"):
        pytest.skip("an ext4 image to set chattr's attributes on needs root, mkfs.ext4 and chattr")
    image = tmp_path / "ext4.img"
    with open(image, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["mkfs.ext4", "-q", str(image)], check=True, capture_output=True, timeout=60)
    (tmp_path / "disk").mkdir()
    return image, tmp_path / "disk"


ATTRIBUTES = """
for folder in ("append-only", "plain"):
    os.mkdir(os.path.join({disk!r}, folder))
for name in ("append-only/old", "plain/append-only", "plain/immutable"):
    with open(os.path.join({disk!r}, name), "wb") as f:
        f.write(b"old")
for attribute, name in (("+a", "append-only"), ("+a", "plain/append-only"), ("+i", "plain/immutable")):
    subprocess.run(["chattr", attribute, os.path.join({disk!r}, name)], check=True)
"""


@pytest.mark.parametrize("saver", SAVERS.keys())
def test_what_chattr_forbids_is_refused_before_anything_is_written(ext4, saver):
    # Why: in an append-only folder every save failed at the rename with a bare "Operation not permitted" and
    # left its temporary file for good; an append-only file was replaced only as far as the rename, so a
    # recording took every frame and failed at its finish; an immutable one was refused without saying why.
    image, disk = ext4
    folder = disk / "append-only"
    paths = {str(folder / "new"): "folder", str(folder / "old"): "folder",
             str(disk / "plain" / "append-only"): "append-only", str(disk / "plain" / "immutable"): "immutable"}
    code = save_each(saver, paths, ATTRIBUTES.format(disk=str(disk)), look=True)
    results = run_in_own_mounts("-m", [["mount", "-o", "loop", str(image), str(disk)]], code)
    for path, why in paths.items():
        message, replaced, left = results[path]
        reason = (f"a save writes the file under another name in its folder '{folder}' and renames it into place, "
                  "which an append-only folder forbids" if why == "folder" else
                  f"the file '{path}' is {why}, which forbids replacing it")
        assert f"cannot write '{path}': Operation not permitted: {reason}" in message, message
        assert not replaced and left == [], path
        if saver == "video":
            assert message.startswith("IZtVideoFiler::RegisterImage: "), message  # at the first frame


# ---- every writer: no more than open() would allow ------------------------------------------------------------

@pytest.fixture
def shared_world():
    """A folder tree under /tmp as a shared machine has it: a sticky folder every user may write, a home of the
    user 'nobody', and files and links there belonging to nobody, to root and to a third user."""
    if os.geteuid() != 0:
        pytest.skip("giving links and files to other users needs root")
    base = tempfile.mkdtemp(prefix="pelkora-protections-")
    os.chmod(base, 0o755)
    shared, home = os.path.join(base, "shared"), os.path.join(base, "home")
    os.mkdir(shared, 0o777)
    os.chmod(shared, 0o1777)
    os.mkdir(home, 0o755)
    os.chown(home, NOBODY, NOBODY)

    locked = os.path.join(base, "locked")  # root's folder, which nobody may not write
    os.mkdir(locked, 0o755)

    def file(name, owner, mode, folder=home, group=None):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"old")
        os.chown(path, owner, owner if group is None else group)
        os.chmod(path, mode)
        return path

    def link(name, to, owner):
        path = os.path.join(shared, name)
        os.symlink(to, path)
        os.lchown(path, owner, owner)
        return path

    world = {"base": base, "shared": shared, "home": home, "locked": locked, "file": file}
    world["planted"] = link("planted", file("victim", NOBODY, 0o644), OTHER)
    world["own link"] = link("own", file("mine", NOBODY, 0o644), NOBODY)
    world["folder owner's link"] = link("roots", file("via-root", NOBODY, 0o644), 0)
    world["read-only"] = file("read-only", NOBODY, 0o400)
    world["root's file"] = file("roots-file", 0, 0o644)
    world["another's file in the shared folder"] = file("others", OTHER, 0o666, shared)
    world["a file in a folder nobody may not write"] = file("in-locked", NOBODY, 0o666, locked)
    group = os.path.join(base, "group")  # a sticky folder of OTHER's that only its group, nobody's, may write
    os.mkdir(group, 0o770)
    os.chown(group, OTHER, NOBODY)
    os.chmod(group, 0o1770)
    world["group"] = group
    world["a third member's file in a group's sticky folder"] = file("thirds", THIRD, 0o666, group)
    world["the folder owner's file in a group's sticky folder"] = file("owners", OTHER, 0o666, group)
    yield world
    shutil.rmtree(base)


@pytest.mark.parametrize("saver", SAVERS.keys())
def test_a_save_does_no_more_than_open_would_allow(shared_world, saver):
    # Why: the writers followed a link another user planted in a sticky shared folder, and replaced a file the
    # caller may not write (rename needs only the folder), where open(), Pillow and cv2.imwrite refuse both.
    # A file of another user in a sticky shared folder was taken over where open(O_CREAT) refuses it
    # (fs.protected_regular), and a file in a folder nobody may not write was refused without saying why. In a
    # sticky folder only a group may write, a member's save over another member's file passed every check (a
    # recording took every frame) and failed at the rename; so did one over a file of the folder's owner, which
    # only that owner may replace.
    w = shared_world
    refused = ["planted", "read-only", "root's file", "another's file in the shared folder",
               "a file in a folder nobody may not write", "a third member's file in a group's sticky folder",
               "the folder owner's file in a group's sticky folder"]
    allowed = ["own link", "folder owner's link"]
    r = run_python(save_each(saver, [w[k] for k in refused + allowed], AS_NOBODY), timeout=120)
    assert r.returncode == 0, r.stderr
    results = json.loads(r.stdout)
    planted = w["planted"]
    assert (f"cannot write '{planted}': Permission denied: the symbolic link '{planted}' in a sticky folder others "
            "may write belongs to neither the folder's owner nor this user") in results[planted], results[planted]
    for k in ("read-only", "root's file"):
        assert f"cannot write '{w[k]}': Permission denied" in results[w[k]], results[w[k]]
    for k in ("another's file in the shared folder", "a third member's file in a group's sticky folder"):
        others = w[k]
        assert (f"cannot write '{others}': Permission denied: the file '{others}' in a sticky folder others may "
                "write belongs to neither the folder's owner nor this user") in results[others], results[others]
    owners = w["the folder owner's file in a group's sticky folder"]
    assert (f"cannot write '{owners}': Operation not permitted: the file '{owners}' belongs to the owner of its "
            "sticky folder, who alone may replace it") in results[owners], results[owners]
    others = w["another's file in the shared folder"]
    members = [w["a third member's file in a group's sticky folder"], owners]
    locked = w["a file in a folder nobody may not write"]
    assert (f"cannot write '{locked}': Permission denied: a save replaces the file whole by a new one made in its "
            f"folder '{w['locked']}', which this user may not write") in results[locked], results[locked]
    for k in allowed:
        assert results[w[k]] is None, results[w[k]]
    home = w["home"]
    for path in [os.path.join(home, n) for n in ("victim", "read-only", "roots-file")] + [others, locked] + members:
        with open(path, "rb") as f:
            assert f.read() == b"old", path
    for name in ("mine", "via-root"):
        with open(os.path.join(home, name), "rb") as f:
            assert f.read() != b"old", name
    assert stat.S_IMODE(os.stat(os.path.join(home, "read-only")).st_mode) == 0o400
    assert leftovers(home) == [] and leftovers(w["shared"]) == [] and leftovers(w["locked"]) == []
    assert leftovers(w["group"]) == []


# (owner, group, mode) before; as root, then as nobody: (owner, group, mode) after
OWNERSHIP = {
    "another's set-uid file": ((OTHER, OTHER, 0o4755), (OTHER, OTHER, 0o4755)),
    "another's set-gid file": ((OTHER, OTHER, 0o2775), (OTHER, OTHER, 0o2775)),
    "another's writable file": ((OTHER, OTHER, 0o666), (OTHER, OTHER, 0o666)),
    "another's writable set-id file": ((OTHER, OTHER, 0o6777), (OTHER, OTHER, 0o6777)),
    "own file, another's group": ((NOBODY, OTHER, 0o2775), (NOBODY, OTHER, 0o2775)),
}
AS_NOBODY_AFTER = {
    "another's set-uid file": None,  # not writable: refused
    "another's set-gid file": None,
    "another's writable file": (NOBODY, NOBODY, 0o666),
    "another's writable set-id file": (NOBODY, NOBODY, 0o777),  # as a write by another user leaves it
    "own file, another's group": (NOBODY, NOBODY, 0o775),
}


@pytest.mark.parametrize("saver", SAVERS.keys())
def test_a_replaced_file_keeps_its_owner_where_the_user_may_set_it(pk, system, shared_world, saver):
    # Why: the new content came with the saver's owner and the old mode: as root another user's 04755 file became
    # a set-uid root file, 02775 set-gid with group 0, 0666 a world-writable root file; as another user the
    # set-id bits stayed on a file that had changed hands.
    w = shared_world
    for who in ("root", "nobody"):
        paths = {}
        for k, (before, _) in OWNERSHIP.items():
            owner, group, mode = before
            paths[k] = w["file"](f"{who}-{len(paths)}", owner, mode, group=group)
        if who == "root":
            for path in paths.values():
                SAVERS[saver](pk, system, path)
            after = {k: OWNERSHIP[k][1] for k in paths}
        else:
            r = run_python(save_each(saver, paths.values(), AS_NOBODY), timeout=120)
            assert r.returncode == 0, r.stderr
            results = json.loads(r.stdout)
            after = dict(AS_NOBODY_AFTER)
            for k, path in paths.items():
                assert (results[path] is None) == (after[k] is not None), (k, results[path])
        for k, path in paths.items():
            st = os.stat(path)
            with open(path, "rb") as f:
                replaced = f.read() != b"old"
            expected = after[k] or OWNERSHIP[k][0]
            assert (replaced, (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))) == (after[k] is not None, expected), \
                (who, k)
    assert leftovers(w["home"]) == []


def test_the_temporary_file_is_private_until_the_file_is_finished(pk, tmp_path):
    # Why: the hidden file took mode 0666 less the umask for the whole recording: another user opened it,
    # kept the descriptor, and read every frame of a file that was to be 0600.
    target = tmp_path / "private.avi"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    old_umask = os.umask(0o022)
    try:
        with pk.create_filer(pk.EZtFilerType.Video) as vf:
            vf.register_filename(str(target))
            record(pk, vf, 2)
            (temp,) = leftovers(tmp_path)
            assert stat.S_IMODE(os.stat(tmp_path / temp).st_mode) == 0o600
            vf.reset()
        with pk.create_filer(pk.EZtFilerType.Video) as vf:
            vf.register_filename(str(tmp_path / "new.avi"))
            record(pk, vf, 1)
            (temp,) = leftovers(tmp_path)
            assert stat.S_IMODE(os.stat(tmp_path / temp).st_mode) == 0o600
    finally:
        os.umask(old_umask)
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert stat.S_IMODE((tmp_path / "new.avi").stat().st_mode) == 0o644
    assert leftovers(tmp_path) == []


def test_a_graph_data_load_of_a_fifo_is_refused_at_once(tmp_path):
    # Why: the graph-data loader opened a FIFO for reading and waited for a writer for ever.
    os.mkfifo(tmp_path / "fifo")
    r = run_python(f"""
        import pelkora.pelkora as pk
        try:
            pk.PyZtGraphDataList().load({str(tmp_path / "fifo")!r})
        except pk.PyZtError as e:
            print(e)
    """, timeout=30)
    assert "cannot read" in r.stdout and "Invalid argument" in r.stdout, r.stderr


# ---- a recording reaches its name ---------------------------------------------------------------------------

class Events:
    def __init__(self):
        self.seen = []

    def __call__(self, record, user_data):
        kind = record.callback_type.name.replace("TarvoIPVideoFiler", "")
        self.seen.append((kind, record.data.get("filename") if kind != "Error" else record.error[1]))


@pytest.fixture
def vf(pk):
    f = pk.create_filer(pk.EZtFilerType.Video)
    yield f
    f.release()


def test_a_relative_name_means_the_folder_of_its_registration(pk, vf, tmp_path, monkeypatch):
    # Why: the name was resolved against the working directory of the finish: after a chdir the recording
    # was lost in a hidden temporary file and the error named an operation that was not called.
    (tmp_path / "here").mkdir()
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "here")
    vf.register_filename("rel.avi")
    record(pk, vf, 2)
    monkeypatch.chdir(tmp_path / "elsewhere")
    img = mono8(pk)
    vf.register_image(img, 2)
    vf.reset()
    assert os.listdir(tmp_path / "here") == ["rel.avi"] and os.listdir(tmp_path / "elsewhere") == []
    assert (tmp_path / "here" / "rel.avi").read_bytes()[:4] == b"RIFF"


SAME_FILE = {"a dot": ("a.avi", "./a.avi"), "a dot-dot": ("b.avi", "sub/../b.avi"),
             "a link": ("c.avi", "link-to-c.avi")}


@pytest.mark.parametrize("first, second", SAME_FILE.values(), ids=SAME_FILE.keys())
def test_two_names_of_one_file_are_refused_at_registration(pk, vf, tmp_path, monkeypatch, first, second):
    # Why: only equal texts were refused; with two frames a file the rollover renamed the second file over the
    # first, and its frames were in no file, silently.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    os.symlink("c.avi", tmp_path / "link-to-c.avi")
    vf.maximum_frame_count_per_file = 2
    vf.register_filename(first)
    with pytest.raises(pk.PyZtError, match=f"'{second}' names the same file as '{first}', which is already "
                                           "registered"):
        vf.register_filename(second)
    vf.register_filename("other.avi")  # the filer goes on
    record(pk, vf, 4)
    vf.reset()
    for name in (first, "other.avi"):
        data = (tmp_path / name).read_bytes()
        assert sum(1 for c in riff_chunks(data) if c[0] == b"00db") == 2, name


def test_a_name_that_reaches_a_finished_file_at_rollover_is_refused(pk, vf, tmp_path):
    # Why: a link made after the registration sent the next file over the first, and its frames were lost.
    events = Events()
    vf.register_callback(events)
    vf.maximum_frame_count_per_file = 2
    first, second = str(tmp_path / "a.avi"), str(tmp_path / "b.avi")
    vf.register_filename(first)
    vf.register_filename(second)
    record(pk, vf, 2)
    os.symlink("a.avi", second)
    with pytest.raises(pk.PyZtError, match=f"IZtVideoFiler::RegisterImage: '{second}' now names '{first}', a file "
                                           "this recording made; its frames are kept, and this name is refused"):
        vf.register_image(mono8(pk), 2)
    assert [k for k, _ in events.seen] == ["Open", "Close", "Error"]
    data = (tmp_path / "a.avi").read_bytes()
    assert sum(1 for c in riff_chunks(data) if c[0] == b"00db") == 2 and leftovers(tmp_path) == []


def test_a_folder_at_the_name_is_refused_before_the_open_event(pk, vf, tmp_path):
    # Why: the Open event fired and every frame was accepted, then the whole recording was thrown away.
    (tmp_path / "taken.avi").mkdir()
    events = Events()
    vf.register_callback(events)
    vf.register_filename(str(tmp_path / "taken.avi"))
    with pytest.raises(pk.PyZtError, match="IZtVideoFiler::RegisterImage: cannot write .*Is a directory"):
        record(pk, vf, 1)
    assert [k for k, _ in events.seen] == ["Error"] and leftovers(tmp_path) == []


def record_and_lose_the_name(pk, vf, name, count):
    vf.register_filename(name)
    record(pk, vf, count)
    os.mkdir(name)  # the name is taken while the file is being written


def assert_frames_kept(message, op, name):
    assert message.startswith(f"IZtVideoFiler::{op}: cannot write '{name}': Is a directory; the frames kept in '")
    kept = message.split("kept in '")[1].rstrip("'")
    with open(kept, "rb") as f:
        assert f.read(4) == b"RIFF"


def test_a_finish_that_fails_keeps_the_frames_under_the_name_it_gives(pk, vf, tmp_path):
    # Why: a finish that failed removed the frames; the exception and the Error event now name where they are.
    events = Events()
    vf.register_callback(events)
    name = str(tmp_path / "late.avi")
    record_and_lose_the_name(pk, vf, name, 3)
    with pytest.raises(pk.PyZtError) as e:
        vf.reset()
    message = str(e.value)
    assert_frames_kept(message, "Reset", name)
    assert events.seen[-1][0] == "Error" and message in events.seen[-1][1]


def test_a_release_that_cannot_finish_the_file_raises_and_still_releases(pk, tmp_path):
    # Why: release() after a recording said nothing although its last file was not written.
    vf = pk.create_filer(pk.EZtFilerType.Video)
    info = vf.info
    name = str(tmp_path / "late.avi")
    record_and_lose_the_name(pk, vf, name, 3)
    with pytest.raises(pk.PyZtError) as e:
        vf.release()
    assert_frames_kept(str(e.value), "Release", name)
    assert vf.release() is None
    for use in (lambda: vf.info, lambda: vf.nodemap, lambda: vf.is_stopped, lambda: info.filer_name):
        with pytest.raises(ValueError) as v:
            use()
        assert v.value.args == ()


def test_a_with_block_whose_file_cannot_be_finished_raises_on_leaving(pk, tmp_path):
    # Why: leaving the block released the filer and lost the failure with it.
    name = str(tmp_path / "late.avi")
    with pytest.raises(pk.PyZtError, match="IZtVideoFiler::Release: .*; the frames kept in '"):
        with pk.create_filer(pk.EZtFilerType.Video) as vf:
            record_and_lose_the_name(pk, vf, name, 2)
    with pytest.raises(ValueError):
        vf.is_stopped


def test_a_filer_dropped_with_a_file_it_cannot_finish_reports_it_as_unraisable(pk, tmp_path, monkeypatch):
    # Why: a filer that went out of scope while recording lost the failure of its last file silently.
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append(u))
    name = str(tmp_path / "late.avi")
    vf = pk.create_filer(pk.EZtFilerType.Video)
    record_and_lose_the_name(pk, vf, name, 2)
    del vf
    gc.collect()
    assert len(reports) == 1 and isinstance(reports[0].exc_value, pk.PyZtError)
    assert_frames_kept(str(reports[0].exc_value), "Release", name)


def test_a_recording_cut_short_by_the_end_of_the_interpreter_is_finished(tmp_path):
    # Why: a video written on a daemon thread at exit left its temporary file, megabytes of frames, behind; then
    # the exit removed it, frames and all. The exit finishes it with the frames written.
    r = run_python(f"""
        import os, threading, time
        import pelkora.pelkora as pk
        img = pk.PyZtImage.create_from_data(640, 480, pk.EZtPixelFormatNamingConvention.Mono8, bytes(640 * 480))
        vf = pk.create_filer(pk.EZtFilerType.Video)
        vf.register_filename({str(tmp_path / "v.avi")!r})
        started = threading.Event()
        def write():
            n = 0
            while True:
                vf.register_image(img, n)
                n += 1
                started.set()
        threading.Thread(target=write, daemon=True).start()
        started.wait(10)
        time.sleep(0.2)
        print(len([n for n in os.listdir({str(tmp_path)!r}) if n.startswith(".pelkora-save-")]))
    """, timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == "1", r.stderr
    assert os.listdir(tmp_path) == ["v.avi"]
    data = (tmp_path / "v.avi").read_bytes()
    assert data.count(b"00db") >= 1 and b"idx1" in data


# How a program that never finished its clip ends: the code the script ends with, and what the folder then holds.
PROGRAM_ENDS = [
    ("pass", "clip.avi"),  # the end of the script
    ("sys.exit(3)", "clip.avi"),
    ("raise RuntimeError('unhandled')", "clip.avi"),
    ("pk.terminate()", "clip.avi"),
    ("os._exit(0)", ".pelkora-save-clip.avi-"),  # frees nothing, as a kill
]


@pytest.mark.parametrize("ending, left", PROGRAM_ENDS, ids=[e.split("(")[0] for e, _ in PROGRAM_ENDS])
def test_a_normal_exit_finishes_a_clip_the_main_thread_holds(tmp_path, ending, left):
    # Python releases the filer as it frees the main thread's objects at exit: the clip is finished with every
    # frame. Only an exit that frees nothing leaves the hidden file, which still holds the frames.
    r = run_python(f"""
        import os, sys
        import pelkora.pelkora as pk
        pk.initialize()
        img = pk.PyZtImage.create_from_data(64, 48, pk.EZtPixelFormatNamingConvention.Mono8, bytes(64 * 48))
        vf = pk.create_filer(pk.EZtFilerType.Video)
        vf.register_filename({str(tmp_path / "clip.avi")!r})
        for n in range(5):
            vf.register_image(img, n)
        {ending}
    """)
    (name,) = os.listdir(tmp_path)
    assert name.startswith(left), (name, r.stderr)
    data = (tmp_path / name).read_bytes()
    assert data.count(b"00db" + struct.pack("<I", 64 * 48)) == 5
    if name == "clip.avi":
        assert b"idx1" in [c[0] for c in riff_chunks(data)]


# ---- a full disk keeps the frames ---------------------------------------------------------------------------

ON_A_SMALL_DISK = """
import json, os, shutil
import pelkora.pelkora as pk
vf = pk.create_filer(pk.EZtFilerType.Video)
vf.register_filename(os.path.join({small!r}, "clip.avi"))
accepted, message = 0, None
try:
    for n in range(10000):
        img = pk.PyZtImage.create_from_data(64, 64, pk.EZtPixelFormatNamingConvention.Mono8,
                                            bytes([n % 256]) * (64 * 64))
        vf.register_image(img, n)
        accepted += 1
except pk.PyZtError as e:
    message = str(e)
listing = sorted(os.listdir({small!r}))
if "clip.avi" in listing:
    shutil.copy(os.path.join({small!r}, "clip.avi"), {out!r})
vf.release()
print(json.dumps({{"accepted": accepted, "message": message, "listing": listing}}))
"""


def test_a_full_disk_ends_the_recording_with_the_frames_that_fit(tmp_path):
    # Why: when a 1 MiB file system filled, register_image raised and neither the clip nor its temporary file
    # was left: every accepted frame was lost.
    small, out = tmp_path / "small", tmp_path / "out.avi"
    small.mkdir()
    result = run_in_own_mounts("-rm", [["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(small)]],
                               ON_A_SMALL_DISK.format(small=str(small), out=str(out)))
    accepted, message = result["accepted"], result["message"]
    assert 100 < accepted < 256, result
    assert message == (f"IZtVideoFiler::RegisterImage: cannot write '{small / 'clip.avi'}': No space left on device; "
                       f"the recording ended there, and the file holds the {accepted} frames that fit"), message
    assert result["listing"] == ["clip.avi"]
    data = out.read_bytes()
    chunks = list(riff_chunks(data))
    frames = [c for c in chunks if c[0] == b"00db"]
    idx1 = [c for c in chunks if c[0] == b"idx1"]
    assert len(frames) == accepted and len(idx1) == 1 and idx1[0][3] == 16 * accepted
    assert struct.unpack_from("<I", data, 4)[0] == len(data) - 8
    last = frames[-1]
    assert data[last[2] + 8:last[2] + 8 + 64 * 64] == bytes([(accepted - 1) % 256]) * (64 * 64)


# ---- frame rates -----------------------------------------------------------------------------------------------

U32, I32 = 2 ** 32 - 1, 2 ** 31 - 1  # the header's fields; the largest term FFmpeg takes as it is
RATES = {  # fps: (rate, scale) in the stream header
    "one a minute": (1 / 60, (1, 60)),
    "one an hour": (1 / 3600, (1, 3600)),
    "one a million seconds": (1e-6, (1, 1000000)),
    "below every scale": (1e-12, (1, I32)),
    "NTSC written short": (29.97, (2997, 100)),
    "NTSC": (30000 / 1001, (30000, 1001)),
    "film": (24, (24, 1)),
    "fast": (999.999, (999999, 1000)),
    "the largest": (1000, (1000, 1)),
    "pi": (3.141592653589793, "the same double"),  # the simplest fraction that gives the double back
    "e": (2.718281828459045, (268876667, 98914198)),  # a semiconvergent before the convergent 325368125/119696244
    "rare and odd": (1.2345678e-7, "the closest"),  # no 32-bit fraction gives it back
}


@needs_ffmpeg
@pytest.mark.parametrize("fps, expected", RATES.values(), ids=RATES.keys())
def test_every_frame_rate_is_written_as_the_closest_fraction_readers_take(pk, vf, tmp_path, fps, expected):
    # Why: rates were stored in millihertz, 0 made 1: 1/60 was written 17/1000 (2 % fast), 1/3600 as 1/1000,
    # and 1e-6 as 1/1000 with the microseconds per frame wrapped to 3,567,587,328.
    from fractions import Fraction
    path = tmp_path / "rate.avi"
    vf.fps = fps
    vf.register_filename(str(path))
    record(pk, vf, 2)
    vf.reset()
    data = path.read_bytes()
    (avih,) = [c for c in riff_chunks(data) if c[0] == b"avih"]
    (strh,) = [c for c in riff_chunks(data) if c[0] == b"strh"]
    scale, rate = struct.unpack_from("<II", data, strh[2] + 8 + 20)
    usec = struct.unpack_from("<I", data, avih[2] + 8)[0]
    if expected == "the same double":
        assert rate / scale == fps and Fraction(rate, scale).denominator == scale
    elif expected == "the closest":  # the numerator is far below its bound here, so only the scale limits it
        best = Fraction(fps).limit_denominator(I32)
        assert (rate, scale) == (best.numerator, best.denominator) and rate / scale != fps
    else:
        assert (rate, scale) == expected
    assert usec == min(U32, round(1e6 * scale / rate))
    probe = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=time_base,r_frame_rate", "-of", "default=noprint_wrappers=1", str(path)],
                           capture_output=True, text=True, check=True, timeout=60).stdout
    fields = dict(line.split("=") for line in probe.split())
    g = Fraction(rate, scale)
    assert fields["time_base"] == f"{g.denominator}/{g.numerator}", fields  # as written
