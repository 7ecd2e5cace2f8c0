#!/usr/bin/env bash
# Remakes the workbooks of this folder: openpyxl's, then LibreOffice Calc's from its CSV twin
# (codes imported as text, fees as numbers, expiry as dates; shared strings on save).
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 make-workbooks.py
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
soffice -env:UserInstallation="file://$profile" --headless \
    --infilter="CSV:44,34,76,1,1/2/2/2/3/1/4/5" \
    --convert-to xlsx:"Calc MS Excel 2007 XML" stores-libreoffice.csv --outdir . >/dev/null
