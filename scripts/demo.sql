-- Queries the demo runs over the sample Pelago company "demo".
#Orders and their lines
SELECT h.order_no, h.customer, h.date_entered, d.line_no, d.product, d.quantity, d.value
  FROM demo.sop_order_header h JOIN demo.sop_order_detail d ON d.order_no = h.order_no
  WHERE h.order_no <= 'SO000003' ORDER BY h.order_no, d.line_no;
#Stock valuation by location
SELECT location, COUNT(*) AS products, SUM(physical_qty * standard_cost) AS valuation
  FROM demo.st_stock GROUP BY location ORDER BY location;
#A stock record by its row id
SELECT isam_rowid, product, description, physical_qty FROM demo.st_stock WHERE isam_rowid = 3;
#Order value by status
SELECT h.status, COUNT(*) AS lines, SUM(d.value) AS order_value
  FROM demo.sop_order_header h, demo.sop_order_detail d
  WHERE d.order_no = h.order_no GROUP BY h.status ORDER BY h.status;
