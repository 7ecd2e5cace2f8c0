#!/usr/bin/python3
# Writes the openpyxl workbooks of this folder and their CSV twins; make-workbooks.sh runs it
# and then has LibreOffice convert stores-libreoffice.csv. Run from this folder.
import csv
import datetime

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904


def twin(name, rows):
    with open(name, "w", newline="", encoding="utf-8-sig") as f:
        csv.writer(f).writerows(rows)


# Stores: codes as text, fees as numbers, a date cell and a date-time cell, an empty row, and
# a second sheet that is never imported.
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "门店"
ws.append(["门店编码", "门店名称", "门店年费", "到期时间"])
ws.append(["00010001", "一号店", 365, datetime.date(2030, 12, 31)])
ws.append([])
ws.append(["00010002", "二号店", 36.5, datetime.datetime(2031, 1, 5, 8, 30, 0)])
ws.append(["00010003", "三号店", 12.345, None])
ws.append(["00010004", "四号店", None, "2030/1/5"])
for row in ws.iter_rows(min_row=2):
    row[0].number_format = "@"
ws["D2"].number_format = "yyyy-mm-dd"
ws["D4"].number_format = "yyyy/m/d h:mm:ss"
notes = wb.create_sheet("说明")
notes.append(["这张表不导入"])
notes.append(["99999999", "不该出现"])
wb.save("stores-openpyxl.xlsx")
twin("stores-openpyxl.csv", [
    ["门店编码", "门店名称", "门店年费", "到期时间"],
    ["00010001", "一号店", "365", "2030-12-31"],
    ["00010002", "二号店", "36.5", "2031-01-05 08:30:00"],
    ["00010003", "三号店", "12.345", ""],
    ["00010004", "四号店", "", "2030/1/5"],
])

# Merchants whose phones were typed as numbers; ticks as booleans; a 1904 date system.
wb = openpyxl.Workbook()
wb.epoch = CALENDAR_MAC_1904
ws = wb.active
ws.title = "商户"
header = ["软件版本", "所属行业", "手机号码", "门店名称", "联系人名", "主要经营", "所属省", "所属市",
          "所属区", "门店地址", "副屏广告统一管理", "全部费用"]
ws.append(header)
ws.append(["零售", "便利店", 13900001880, "号码店", "李四", "日用百货", "广东省", "深圳市", "南山区",
           "科技园路 2 号", True, 100])
ws.append(["零售", "便利店", 13900001881, "另一店", "王五", "日用百货", "广东省", "深圳市", "南山区",
           "科技园路 3 号", False, 0.5])
ws.append(["零售", "便利店", 1390000188, "短号店", "赵六", "日用百货", "广东省", "深圳市", "南山区",
           "科技园路 4 号", None, None])
wb.save("merchants-phones-as-numbers.xlsx")
twin("merchants-phones-as-numbers.csv", [
    header,
    ["零售", "便利店", "13900001880", "号码店", "李四", "日用百货", "广东省", "深圳市", "南山区",
     "科技园路 2 号", "是", "100"],
    ["零售", "便利店", "13900001881", "另一店", "王五", "日用百货", "广东省", "深圳市", "南山区",
     "科技园路 3 号", "否", "0.5"],
    ["零售", "便利店", "1390000188", "短号店", "赵六", "日用百货", "广东省", "深圳市", "南山区",
     "科技园路 4 号", "", ""],
])

# What a person gets wrong: a code typed as a number, an error cell, a 1904 date.
wb = openpyxl.Workbook()
wb.epoch = CALENDAR_MAC_1904
ws = wb.active
ws.append(["门店编码", "门店名称", "门店年费", "到期时间"])
ws.append([10001, "数字编码店", 365, None])
ws.append(["00010005", "错误值店", "#N/A", None])
ws.append(["00010006", "1904店", 365, datetime.date(2030, 12, 31)])
ws["D4"].number_format = "yyyy-mm-dd"
wb.save("stores-mistakes.xlsx")

# The LibreOffice source: codes as text (column 1), fees as numbers, expiry as Y-M-D dates.
twin("stores-libreoffice.csv", [
    ["门店编码", "门店名称", "门店年费", "到期时间"],
    ["00020001", "东门店", "365", "2030-12-31"],
    ["00020002", "西门店", "400.5", "2031-06-30"],
    ["00020003", "南门店", "365", ""],
    ["00020004", "东门店", "36.5", "2030-12-31"],
])
