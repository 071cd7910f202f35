#!/usr/bin/env bash
# capture_check.sh CAPTURE_DIR SAMPLE_DIR: the WIM and the ESD that the ImageX
# stand-in made of the restored sample are sound (wimverify), carry the
# converter's image name, and give back the sample tree (wimapply, diff -r).
set -euo pipefail
cap=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=' 蓝岳Ghost镜像一键转换WIM/ESD '
status=0
for f in "$cap/样本 sample.wim" "$cap/样本 sample.ESD"; do
  echo "== $f"
  wimverify "$f" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; status=1; continue; }
  got=$(wiminfo --xml "$f" | iconv -f UTF-16LE -t UTF-8 | sed -n 's:.*<NAME>\(.*\)</NAME>.*:\1:p')
  if [ "$got" != "$name" ]; then
    echo "image name is [$got], expected [$name]"
    status=1
  fi
  rm -rf "$work/apply"
  wimapply "$f" 1 "$work/apply" >/dev/null
  diff -r "$sample" "$work/apply" || status=1
done
# The WIM is LZX, the ESD solid LZMS.
wiminfo --header "$cap/样本 sample.wim" | grep -q 'COMPRESS_LZX is set' || { echo "WIM not LZX"; status=1; }
wiminfo --header "$cap/样本 sample.ESD" | grep -q 'COMPRESS_LZMS is set' || { echo "ESD not LZMS"; status=1; }
wiminfo "$cap/样本 sample.ESD" | grep -q '^Version: *3584' || { echo "ESD not solid"; status=1; }
exit $status
