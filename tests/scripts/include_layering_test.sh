#!/usr/bin/env bash
# Shows that the include-layering check passes a tree whose includes run downward
# and fails, naming the line, on each kind of wrong include, in a temporary tree.
# Usage: include_layering_test.sh <path of check-include-layering>
set -uo pipefail

check=$1
source "$(dirname "$0")/check_cases.sh"

# A tree with every allowed kind of include.
make_good_tree() {
  rm -rf "$tree"/*
  mkdir -p "$tree"/{mu/kernels,ms,QzPlugin,vectorworks,platform,tools,tests}
  printf '#include "mu/streams.h"\n#include <vector>\n' >"$tree/mu/kernels/k.cpp"
  printf '#include "mu/text.h"\n#include "local.h"\n' >"$tree/ms/mesh.h"
  printf '#include "ms/mesh.h"\n#include <platform/registry.h>\n#include "QzPlugin/c.h"\n' \
    >"$tree/QzPlugin/link.cpp"
  printf '#include "QzPlugin/link.h"\n#include "platform/host.h"\n' >"$tree/vectorworks/tool.cpp"
  printf '#include "platform/guid.h"\n#include <uuid/uuid.h>\n' >"$tree/platform/guid.cpp"
  printf '#include "vectorworks/tool.h"\n' >"$tree/tools/host.cpp"
  printf '#include "vectorworks/tool.h"\n#include "tools/x.h"\n' >"$tree/tests/t.cpp"
}

make_good_tree
expect pass "downward includes"

# Each wrong include, added alone to a good tree.
run_cases <<'CASES'
mu/kernels/k.cpp|#include "ms/mesh.h"|mu/kernels/k.cpp:4: mu may not include ms/mesh.h
ms/mesh.h|#include "QzPlugin/link.h"|ms/mesh.h:4: ms may not include QzPlugin/link.h
ms/mesh.h|#include "platform/guid.h"|ms may not include platform/guid.h
ms/mesh.h|  #  include <QzPlugin/link.h>|ms may not include QzPlugin/link.h
ms/mesh.h|#include "../vectorworks/tool.h"|ms may not include vectorworks/tool.h
QzPlugin/link.cpp|#include "vectorworks/tool.h"|QzPlugin may not include vectorworks/tool.h
QzPlugin/link.cpp|#include "tools/host.h"|QzPlugin may not include tools/host.h
vectorworks/tool.cpp|#include "tests/t.h"|vectorworks may not include tests/t.h
platform/guid.cpp|#include "mu/text.h"|platform/guid.cpp:4: platform may not include mu/text.h
CASES

[ $failures -eq 0 ]
