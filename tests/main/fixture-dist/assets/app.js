document.getElementById("fixture").textContent = "the script ran";
