"""The examples' command line: an output directory, or --help, read and checked
before an example imports the package, so that --help and every refusal answer
without a build and under any Python, and a refused path leaves nothing behind.

It imports little: the probe file's name comes from os.urandom, where
`secrets` would pull in hashlib and OpenSSL and raise the main job's peak
memory by a twentieth.
"""

import argparse
import contextlib
import os
import stat


def read(argv, example, doc, steps, archives):
    """The output directory named on the command line `argv` (without the
    program name) of the example script `example` (its __file__), whose
    archives are named `archives`; examples/out/ beside the script when none is.
    The help is the first paragraph of `doc` and then `steps`. --help prints it
    and exits 0; an unknown option, a second argument, or an output path the
    example could not write its archives in exits 2 with the usage and one line
    of error (refusal), leaving nothing behind. A directory whose name starts
    with a dash follows "--"."""
    parser = argparse.ArgumentParser(
        prog=os.path.basename(example), description=doc.split("\n\n")[0], epilog=steps,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output_directory", metavar="output-directory", nargs="?",
                        default=os.path.join(os.path.dirname(os.path.abspath(example)), "out"),
                        help="where %s %s written (default: examples/out/)"
                        % (" and ".join(archives), "is" if len(archives) == 1 else "are"))
    directory = parser.parse_args(argv).output_directory
    error = refusal(directory, archives)
    if error is not None:
        parser.error("argument output-directory: " + error)
    return directory


def refusal(directory, archives):
    """Why the output directory `directory` cannot take the archives named
    `archives`, or None when it can: the path is empty; it is not UTF-8 (the
    package takes its paths in UTF-8, and would name another file or none); it
    is a file or lies under one (os.makedirs would fail on it, after the
    generation's set-up); an archive's name in it is held by something the
    archive's writer does not replace (anything but a regular file or a
    symbolic link, which its rename replaces); or the system would not let the
    writer create its partial file there (cannot_write_in)."""
    if not directory:
        return "the path is empty"
    named = os.fsencode(directory)
    try:
        utf8 = directory.encode("utf-8")
    except UnicodeEncodeError:
        utf8 = None
    if utf8 != named:
        return "'%s' is not UTF-8, and the package takes paths in UTF-8" % (
            named.decode("utf-8", "backslashreplace"))
    file = not_a_directory(directory)
    if file is not None:
        return "'%s' is not a directory" % file
    for archive in archives:
        path = os.path.join(directory, archive)
        try:
            mode = os.lstat(path).st_mode
        except OSError:
            continue  # nothing there, or a path the probe below refuses
        if not stat.S_ISREG(mode) and not stat.S_ISLNK(mode):
            return "'%s' exists and is not a regular file" % path
    for archive in archives:
        reason = cannot_write_in(directory, archive)
        if reason is not None:
            return "cannot write in '%s': %s" % (directory, reason)
    return None


def missing_folders(path):
    """The output path `path` and the folders above it that do not exist,
    deepest first, and the first that exists (Python's os.path.dirname and
    lexists: a link counts even when it leads nowhere), or "" or the root when
    none does."""
    missing = []
    while path and not os.path.lexists(path) and os.path.dirname(path) != path:
        missing.append(path)
        path = os.path.dirname(path)
    return missing, path


def not_a_directory(path):
    """What of the output path `path` is not a directory: the first of the path
    and the folders above it that exists, when it is no directory; None
    otherwise."""
    _, found = missing_folders(path)
    return found if os.path.lexists(found) and not os.path.isdir(found) else None


def cannot_write_in(path, archive):
    """Why the writer of the archive `archive` could not write it in the output
    directory `path` (the system's reason, os.strerror's text), or None when it
    can. Asking the system is the one test that holds for root too (os.access
    says yes to root where a file system refuses): the missing folders of the
    path are made, and a file is created in the last under the name the
    archive's writer gives its partial file ("<archive>.partial-" and 16
    letters or digits, a relative path taken from the working directory as the
    writer takes it), so that a path too long for that file is refused here
    too. All of it is removed again; a file a killed run leaves is taken for a
    killed writer's and removed by the next generation in that directory."""
    missing, _ = missing_folders(path)
    made = []
    try:
        for folder in reversed(missing):
            try:
                os.mkdir(folder)
            except FileExistsError:
                # "new/.." or "new/": a folder made or found already
                if not os.path.isdir(folder):
                    raise
                continue
            made.append(folder)
        target = os.path.join(path, archive)
        if not os.path.isabs(target):
            target = os.path.join(os.getcwd(), target)
        partial = "%s.partial-%s" % (target, os.urandom(8).hex())
        os.close(os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        # a generation starting there meanwhile may have taken it for a killed run's
        with contextlib.suppress(FileNotFoundError):
            os.remove(partial)
    except OSError as error:
        return error.strerror
    finally:
        for folder in reversed(made):
            with contextlib.suppress(OSError):
                os.rmdir(folder)
    return None
