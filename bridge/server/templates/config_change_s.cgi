<!--#include file="header.html"-->
<div id="side">
<a href="index.html"><img src="btn_statistics.gif" border="0" alt="Statistics"></a>
<a href="configuration.html"><img src="btn_configuration_sel.gif" border="0" alt="Configuration"></a>
<a href="access_control.html"><img src="btn_security.gif" border="0" alt="Security"></a>
<a href="data_sources.html"><img src="btn_datasources.gif" border="0" alt="Data Sources"></a>
<a href="information.html"><img src="btn_information.gif" border="0" alt="Information"></a>
</div>
<div id="main">
<h1>Configuration changed</h1>
<p><img src="tick_sm.gif" alt="done"> &vab_text;</p>
<p><a href="configuration.html"><img src="btn_configuration.gif" border="0" alt="Configuration"></a></p>
</div>
<!--#include file="footer.html"-->
