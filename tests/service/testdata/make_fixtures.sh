#!/bin/sh
# Regenerates the LibreOffice fixtures from our own fixup_sample.fodt:
# fodt -> docx and doc, then docx -> LibreOffice's raw HTML export with its picture.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
soffice "-env:UserInstallation=file://$work/profile" --headless --convert-to "docx:MS Word 2007 XML" \
  --outdir "$here" "$here/fixup_sample.fodt"
soffice "-env:UserInstallation=file://$work/profile" --headless --convert-to "doc:MS Word 97" \
  --outdir "$here" "$here/fixup_sample.fodt"
rm -f "$here"/fixup_sample_html_*.png
soffice "-env:UserInstallation=file://$work/profile" --headless --convert-to html:HTML \
  --outdir "$here" "$here/fixup_sample.docx"
