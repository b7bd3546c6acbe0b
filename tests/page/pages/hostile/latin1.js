console.log("naïve €");
