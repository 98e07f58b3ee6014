#!/usr/bin/env python3
"""Checks the include structure of src/: each folder includes only folders
below it, no two files include each other (directly or around a circle), no
GTK, GDK, WebKit or X11 header outside src/shell/gtk/, and the base includes
nothing but the standard library and itself.

Usage: check_includes.py SOURCE_DIR. Prints one line per fault; exit status
1 when there is one."""
import os
import re
import sys

# Highest first: a folder may include its own files and those of the folders
# after it. A folder not listed here is a fault of its own.
LAYERS = [
    ("main.cpp", 8),
    ("app/startup", 7),
    ("app/invoke", 6),
    ("app/window", 5),
    ("app/downloads", 4),
    ("app/config", 3),
    ("shell/gtk", 2),
    ("shell", 1),
    ("base", 0),
]
# The backend and the application stand side by side on the shell's
# interface: neither includes the other.
SIDE_BY_SIDE = {("app", "shell/gtk"), ("shell/gtk", "app")}
PLATFORM_HEADER = re.compile(r"^(gtk|gdk|webkit2?|webkitgtk|X11|libnotify)/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(path):
    """The layer a path below src/ belongs to, as listed in LAYERS."""
    for name, rank in LAYERS:
        if path == name or path.startswith(name + "/"):
            return name, rank
    return None, None


def main(source_dir):
    src = os.path.join(source_dir, "src")
    faults = []
    includes = {}  # module -> set of modules it includes
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            folder, rank = folder_of(path)
            if folder is None:
                faults.append(f"{path}: in no known layer")
                continue
            module = os.path.splitext(path)[0]
            includes.setdefault(module, set())
            with open(os.path.join(root, name), encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, target = match.groups()
                    where = f"{path}:{number}"
                    if kind == "<":
                        if PLATFORM_HEADER.match(target) and folder != "shell/gtk":
                            faults.append(f"{where}: platform header <{target}> outside src/shell/gtk/")
                        if folder == "base" and ("/" in target or "." in target):
                            faults.append(f"{where}: the base includes <{target}>, not a standard header")
                        continue
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # generated, or beside the file
                    target_folder, target_rank = folder_of(target)
                    top = folder.split("/")[0] if folder.startswith("app") else folder
                    target_top = target_folder.split("/")[0] if target_folder.startswith("app") else target_folder
                    if (top, target_top) in SIDE_BY_SIDE:
                        faults.append(f"{where}: {folder} includes {target}, which stands beside it")
                    elif target_rank > rank:
                        faults.append(f"{where}: {folder} includes {target}, from the layer above it")
                    elif target_rank == rank and target_folder != folder:
                        faults.append(f"{where}: {folder} includes {target}, of another folder on its level")
                    target_module = os.path.splitext(target)[0]
                    if target_module != module:
                        includes[module].add(target_module)

    # Circles between files: a depth-first walk that meets a file on its own path.
    state = {}
    path = []

    def visit(module):
        state[module] = "open"
        path.append(module)
        for target in sorted(includes.get(module, ())):
            if state.get(target) == "open":
                circle = path[path.index(target):] + [target]
                faults.append("include circle: " + " -> ".join(circle))
            elif target not in state:
                visit(target)
        path.pop()
        state[module] = "done"

    for module in sorted(includes):
        if module not in state:
            visit(module)

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
